#include "middleware/WriteBatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PortTestSupport.h"
#include "dataport/OutPort.h"
#include "dataport/RingBuffer.h"
#include "middleware/TraceOutput.h"

namespace {

using porttest::sample;

// Standard output goes into a temporary file for the life of the object.
class CapturedStdout {
 public:
  CapturedStdout() : m_file(std::tmpfile()) {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(m_file), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    std::fclose(m_file);
  }
  std::string text() const {
    std::string all;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(m_file), chunk, sizeof chunk, at);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* m_file;
  int m_saved;
};

// Trace texts written inside one batch come out whole, in order, only when
// it closes: repeats, alternations and a buffer reused with other contents.
TEST(WriteBatch, TraceOutputComesOutAtCloseExactlyAsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"one line many times", std::vector<std::string>(1000, "callback DirectInOut called\n")},
      {"alternating", {"a\n", "b\n", "a\n", "a\n", "b\n", "b\n", "b\n"}},
      {"same size, other text", {"xy\n", "xy\n", "zw\n", "zw\n", "xy\n"}},
      {"empty texts between", {"a\n", "", "a\n", "", "", "a\n"}},
      {"a repeat count past doubling", std::vector<std::string>(1025, "q\n")},
  };
  for (const Case& c : cases) {
    CapturedStdout out;
    std::string expected;
    {
      RTC::WriteBatch batch;
      // One reused buffer, as a caller that formats into a scratch area.
      char scratch[64];
      for (const std::string& text : c.texts) {
        text.copy(scratch, text.size());
        RTC::TraceOutput::write(scratch, text.size());
        expected += text;
      }
      EXPECT_EQ(out.text(), "") << c.name;
      batch.close();
    }
    EXPECT_EQ(out.text(), expected) << c.name;
  }
}

// Inside a batch the subscriber list is not taken anew per write, yet a
// subscriber attached during the batch gets the writes after its attach,
// and one detached during it gets none after its detach.
TEST(WriteBatch, SubscribersThatComeAndGoDuringABatchAreSeenAtOnce) {
  RTC::TimedLong bound = sample(0);
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> port("out", bound, 8);
  auto first = std::make_shared<porttest::CountingPublisher>();
  auto second = std::make_shared<porttest::CountingPublisher>();
  port.attach(first);

  RTC::WriteBatch batch;
  port.write(sample(1));
  port.write(sample(2));
  port.attach(second);
  port.write(sample(3));
  EXPECT_EQ(port.detach(first.get()), first);
  port.write(sample(4));
  port.write(sample(5));
  batch.close();
  port.write(sample(6));

  EXPECT_EQ(first->updates(), 3);
  EXPECT_EQ(second->updates(), 4);
}

}  // namespace
