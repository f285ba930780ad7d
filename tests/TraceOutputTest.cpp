#include "middleware/trace/TraceOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWriters = 4;
constexpr int kTextsPerWriter = 40;
constexpr int kLinesPerText = 300;  // ~6 KiB a text: more than a pipe takes at once

// Standard output redirected, for the life of the object, into a regular
// file or into a pipe of the smallest size, drained by a thread of its own.
class Redirected {
 public:
  explicit Redirected(bool pipe) {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    if (pipe) {
      int ends[2];
      if (::pipe(ends) != 0) throw std::runtime_error("pipe");
      ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
      m_read = ends[0];
      ::dup2(ends[1], STDOUT_FILENO);
      ::close(ends[1]);
      m_drain = std::thread([this] {
        char chunk[512];  // small reads, so that writers find the pipe full
        for (ssize_t n; (n = ::read(m_read, chunk, sizeof chunk)) > 0;)
          m_text.append(chunk, static_cast<std::size_t>(n));
      });
    } else {
      std::FILE* file = std::tmpfile();
      m_read = ::dup(::fileno(file));
      ::dup2(::fileno(file), STDOUT_FILENO);
      std::fclose(file);
    }
  }
  ~Redirected() {
    restore();
    if (m_drain.joinable()) m_drain.join();
    ::close(m_read);
  }

  // Everything written so far; standard output is back where it was.
  std::string finish() {
    restore();
    if (m_drain.joinable()) {
      m_drain.join();
      return m_text;
    }
    std::string all;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(m_read, chunk, sizeof chunk, at);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    ::dup2(m_saved, STDOUT_FILENO);  // closes the write end: the drain sees the end
    ::close(m_saved);
    m_saved = -1;
  }

  int m_saved = -1;
  int m_read = -1;
  std::thread m_drain;
  std::string m_text;
};

// Several threads write texts of many lines at once, each longer than a pipe
// passes in one piece: every line comes out whole, once, and each thread's
// lines in the order it wrote them, whatever standard output is.
class TraceOutputTest : public ::testing::TestWithParam<bool> {};

TEST_P(TraceOutputTest, LinesOfConcurrentWritersNeverCutIntoOneAnother) {
  Redirected out(GetParam());
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int t = 0; t < kTextsPerWriter; ++t) {
        std::string text;
        for (int l = 0; l < kLinesPerText; ++l)
          text += "writer " + std::to_string(w) + " line " +
                  std::to_string(t * kLinesPerText + l) + "\n";
        RTC::TraceOutput::writeNow(text.data(), text.size());
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string text = out.finish();

  std::vector<int> next(kWriters, 0);
  std::istringstream lines(text);
  int bad = 0;
  for (std::string line; std::getline(lines, line);) {
    int w = -1, n = -1;
    char tail = 0;
    if (std::sscanf(line.c_str(), "writer %d line %d%c", &w, &n, &tail) != 2 || w < 0 ||
        w >= kWriters || n != next[w]) {
      if (++bad <= 3) ADD_FAILURE() << "line out of place or cut: \"" << line << "\"";
      continue;
    }
    ++next[w];
  }
  EXPECT_EQ(bad, 0);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kTextsPerWriter * kLinesPerText) << w;
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, TraceOutputTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pipe" : "RegularFile"; });

}  // namespace
