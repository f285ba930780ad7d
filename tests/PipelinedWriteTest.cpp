// Writes that return before the peer answers, across processes: a
// component built on the kit (KitWriterComp) writing from one thread into a
// batch connection, Output::flush() with a live, a held and a dead peer,
// SIGTERM with samples queued, calls the writer sends itself when the
// connection is idle, and observers (flowctl echo) that see every
// sample while they keep up and cost the writer nothing when they stop.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "FlowctlFixture.h"

namespace {

using batchtest::RecordingBatchSink;

// The kit writer's report of its last run (see bench/kit/KitWriter.cpp),
// or null while it has not ended one.
nlohmann::json runReport(const std::string& err) {
  const std::string tag = "kit-writer: {";
  const std::size_t at = err.rfind(tag);
  if (at == std::string::npos) return nullptr;
  const std::size_t end = err.find('\n', at);
  if (end == std::string::npos) return nullptr;
  return nlohmann::json::parse(err.substr(at + tag.size() - 1, end - at - tag.size() + 1));
}

class PipelinedWriteTest : public FlowctlFixture {
 protected:
  void TearDown() override {
    for (RecordingBatchSink* s : m_sinks) RecordingBatchSink::retire(s);
  }

  // Starts KitWriterComp bound as `instance`.rtc.
  proc::Process& startWriter(const std::vector<std::string>& extra = {},
                             const std::string& instance = "KitWriter0") {
    std::vector<std::string> argv{proc::binDir() + "/KitWriterComp", "--naming",
                                  m_naming.address(), "--instance-name", instance};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const std::string tag = instance + "-" + std::to_string(m_components.size());
    m_components.emplace_back(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    EXPECT_TRUE(waitUntilBound(instance + ".rtc")) << m_components.back().err();
    return m_components.back();
  }

  // Starts a run of `count` samples at `rate` a second (0: flat out),
  // flushed with a time-out of `flushMs`.
  void go(long count, unsigned rate = 0, unsigned flushMs = 10000,
          const std::string& writer = "KitWriter0.rtc") {
    RTC::PortService_var goPort = port(writer, "in");
    RTC::InPortAny_var in = conn::openInPort(goPort);
    ASSERT_FALSE(CORBA::is_nil(in));
    RTC::TimedLong sample{};
    sample.tm.sec = rate;
    sample.tm.nsec = flushMs;
    sample.data = static_cast<CORBA::Long>(count);
    CORBA::Any any;
    any <<= sample;
    in->put(any);
  }

  static nlohmann::json waitForReport(proc::Process& writer,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    nlohmann::json report;
    proc::waitUntil([&] { return !(report = runReport(writer.err())).is_null(); }, limit);
    return report;
  }

  RecordingBatchSink* newSink() {
    m_sinks.push_back(new RecordingBatchSink);
    return m_sinks.back();
  }

  std::vector<RecordingBatchSink*> m_sinks;
};

TEST_F(PipelinedWriteTest, OneWriterFlatOutArrivesWholeInOrderAndInBatches) {
  proc::Process& writer = startWriter();
  RTC::PortService_var out = port("KitWriter0.rtc", "out");
  RecordingBatchSink* sink = newSink();
  ASSERT_FALSE(batchtest::subscribeBatch(out, sink->ref()).empty());

  const long n = 200000;
  go(n);
  const nlohmann::json report = waitForReport(writer);
  ASSERT_FALSE(report.is_null()) << writer.err();
  EXPECT_EQ(report["written"], n);
  EXPECT_TRUE(report["flushed"].get<bool>()) << report.dump();
  // Every sample, once, in order, by the time flush() returned.
  EXPECT_TRUE(fault::isRun(sink->data(), 0, n));
  // The writer does not wait for each answer, so samples queue behind the
  // call out and go in few calls: one a call is what a waiting writer gets.
  EXPECT_LT(sink->calls().size(), static_cast<std::size_t>(n / 10)) << sink->calls().size();
}

TEST_F(PipelinedWriteTest, FlushReturnsOnceThePeerHasAnsweredTheLastSample) {
  proc::Process& writer = startWriter({"--call-timeout", "20000"});
  RTC::PortService_var out = port("KitWriter0.rtc", "out");
  RecordingBatchSink* sink = newSink();
  ASSERT_FALSE(batchtest::subscribeBatch(out, sink->ref()).empty());

  sink->hold();
  go(100, 0, 20000);
  ASSERT_TRUE(proc::waitUntil([&] { return writer.err().find("kit-writer: wrote 100\n") != std::string::npos; }))
      << writer.err();
  // Every write has returned; the peer holds the first call.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(runReport(writer.err()).is_null()) << "flush returned before the peer answered";
  EXPECT_TRUE(sink->data().empty());

  sink->release();
  const nlohmann::json report = waitForReport(writer);
  ASSERT_FALSE(report.is_null()) << writer.err();
  EXPECT_TRUE(report["flushed"].get<bool>());
  EXPECT_TRUE(fault::isRun(sink->data(), 0, 100));
}

// A peer that hangs (SIGSTOP) or is gone (SIGKILL): flush() returns once the
// samples are counted as lost, or at its own time-out when that comes first.
TEST_F(PipelinedWriteTest, FlushWithADeadPeerEndsWithTheLossCounted) {
  struct Case {
    const char* what;
    int signal;
    const char* callTimeoutMs;        // the writer process's
    const char* connectionTimeoutMs;  // the connection's own, "" for none
    unsigned flushMs;
    bool flushed;
  };
  const std::vector<Case> cases{
      {"hung peer, call time-out first", SIGSTOP, "300", "", 20000, true},
      {"hung peer, the connection's own call time-out first", SIGSTOP, "20000", "300", 20000, true},
      {"hung peer, flush time-out first", SIGSTOP, "3000", "", 200, false},
      {"killed peer", SIGKILL, "3000", "", 20000, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Names of their own, as the processes of the round before are gone.
    const std::string peerName = "Peer" + std::to_string(round);
    const std::string writerName = "Writer" + std::to_string(round++);
    proc::Process& peer = startComponent(peerName + ".rtc", {"--instance-name", peerName});
    proc::Process& writer = startWriter({"--call-timeout", c.callTimeoutMs}, writerName);
    RTC::PortService_var out = port(writerName + ".rtc", "out");
    RTC::PortService_var in = port(peerName + ".rtc", "in");
    conn::Props props{{"dataport.interface_type", "CORBA_Any_Batch"},
                      {"dataport.dataflow_type", "Push"}};
    if (*c.connectionTimeoutMs != '\0') props.push_back({"dataport.call_timeout", c.connectionTimeoutMs});
    RTC::ConnectorProfile prof = conn::profile({out.in(), in.in()}, props);
    const std::string id = conn::connect(out, prof);
    ASSERT_FALSE(id.empty()) << NVUtil::toString(prof.properties, "connector.error");

    peer.signal(c.signal);
    const long n = 1000;
    go(n, 0, c.flushMs, writerName + ".rtc");
    const nlohmann::json report = waitForReport(writer);
    ASSERT_FALSE(report.is_null()) << writer.err();
    EXPECT_EQ(report["flushed"].get<bool>(), c.flushed) << report.dump();
    if (!c.flushed) {
      EXPECT_GE(report["flush_ms"].get<double>(), c.flushMs * 0.9) << report.dump();
    }
    if (*c.connectionTimeoutMs != '\0') {
      // Its own 300 ms, not the process's 20 s.
      EXPECT_LT(report["flush_ms"].get<double>(), 5000) << report.dump();
    }
    // Once the calls out have ended, every sample is counted: none sent,
    // each one possibly lost, dropped or skipped while backing off.
    long long counted = 0;
    ASSERT_TRUE(proc::waitUntil([&] {
      counted = batchtest::stat(out, id, "may_be_lost") + batchtest::stat(out, id, "dropped.failed") +
                batchtest::stat(out, id, "skipped.backing_off");
      return counted == n;
    })) << counted;
    EXPECT_EQ(batchtest::stat(out, id, "sent"), 0);
    if (c.signal == SIGSTOP) peer.signal(SIGCONT);
    writer.signal(SIGTERM);
    EXPECT_EQ(writer.exitCode(), std::optional<int>(0)) << writer.err();
  }
}

// Paced writes find the connection idle, and the writer sends each call
// itself, leaving only the reply to the connection's thread. What becomes
// of a peer between two runs must not cost a sample twice, hang the writer
// or go uncounted: a peer that closed the idle connection takes the next
// samples once each; a killed or hung one has them counted as lost.
TEST_F(PipelinedWriteTest, CallsAWriterSendsItselfKeepEverySampleOnceOrCountItLost) {
  struct Case {
    const char* what;
    std::vector<std::string> peerOptions;
    int signal;  // 0: none; the peer closes the idle connection itself
  };
  const std::vector<Case> cases{
      {"the peer closes the idle connection",
       {"-ORBinConScanPeriod", "1", "-ORBscanGranularity", "1"}, 0},
      {"the peer is killed", {}, SIGKILL},
      {"the peer hangs", {}, SIGSTOP},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string peerName = "IdlePeer" + std::to_string(round);
    const std::string writerName = "IdleWriter" + std::to_string(round++);
    std::vector<std::string> peerArgs{"--instance-name", peerName};
    peerArgs.insert(peerArgs.end(), c.peerOptions.begin(), c.peerOptions.end());
    proc::Process& peer = startComponent(peerName + ".rtc", peerArgs);
    proc::Process& writer = startWriter({"--call-timeout", "1000"}, writerName);
    RTC::PortService_var out = port(writerName + ".rtc", "out");
    RTC::PortService_var in = port(peerName + ".rtc", "in");
    RTC::ConnectorProfile prof = conn::profile(
        {out.in(), in.in()},
        {{"dataport.interface_type", "CORBA_Any_Batch"}, {"dataport.dataflow_type", "Push"}});
    const std::string id = conn::connect(out, prof);
    ASSERT_FALSE(id.empty()) << NVUtil::toString(prof.properties, "connector.error");

    const long n = 10;
    go(n, 100, 20000, writerName + ".rtc");
    nlohmann::json report = waitForReport(writer);
    ASSERT_FALSE(report.is_null()) << writer.err();
    ASSERT_TRUE(report["flushed"].get<bool>()) << report.dump();
    ASSERT_EQ(batchtest::stat(out, id, "sent"), n);

    if (c.signal == 0) {
      // Idle for longer than the peer keeps an idle connection open.
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    } else {
      peer.signal(c.signal);
    }
    const std::string before = writer.err();
    go(n, 100, 20000, writerName + ".rtc");
    ASSERT_TRUE(proc::waitUntil([&] {
      const std::string err = writer.err();
      return err.size() > before.size() && !runReport(err.substr(before.size())).is_null();
    })) << writer.err();
    report = runReport(writer.err());
    EXPECT_EQ(report["written"], n);
    EXPECT_TRUE(report["flushed"].get<bool>()) << report.dump();
    if (c.signal == 0) {
      EXPECT_EQ(batchtest::stat(out, id, "sent"), 2 * n);
      EXPECT_EQ(batchtest::stat(out, id, "failed_calls"), 0);
      EXPECT_TRUE(proc::waitUntil(
          [&] { return proc::countLines(peer.out(), fault::kTrace) == static_cast<std::size_t>(2 * n); }))
          << proc::countLines(peer.out(), fault::kTrace);
    } else {
      // None of the second run arrived; each is counted.
      long long counted = 0;
      EXPECT_TRUE(proc::waitUntil([&] {
        counted = batchtest::stat(out, id, "may_be_lost") +
                  batchtest::stat(out, id, "dropped.failed") +
                  batchtest::stat(out, id, "skipped.backing_off");
        return counted == n;
      })) << counted;
      EXPECT_EQ(batchtest::stat(out, id, "sent"), n);
    }
    if (c.signal == SIGSTOP) peer.signal(SIGCONT);
    writer.signal(SIGTERM);
    EXPECT_EQ(writer.exitCode(), std::optional<int>(0)) << writer.err();
  }
}

TEST_F(PipelinedWriteTest, SigtermWithSamplesQueuedLosesNoneALiveSubscriberCanTake) {
  proc::Process& writer = startWriter({"--call-timeout", "20000"});
  RTC::PortService_var out = port("KitWriter0.rtc", "out");
  RecordingBatchSink* sink = newSink();
  const std::string id = batchtest::subscribeBatch(out, sink->ref());
  ASSERT_FALSE(id.empty());

  sink->hold();
  go(1000, 0, 20000);
  ASSERT_TRUE(proc::waitUntil([&] { return writer.err().find("kit-writer: wrote 1000\n") != std::string::npos; }))
      << writer.err();
  EXPECT_EQ(batchtest::stat(out, id, "queued"), 999);  // one call out, held

  writer.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(writer.running()) << "the process exited with samples still queued";
  sink->release();
  EXPECT_EQ(writer.exitCode(std::chrono::seconds(30)), 0) << writer.err();
  EXPECT_TRUE(fault::isRun(sink->data(), 0, 1000));
}

// flowctl echo connects in batches with drop_oldest by default: stopped
// with SIGSTOP while the writer runs, it loses samples, which it counts
// when it ends, and prints the rest once each.
TEST_F(PipelinedWriteTest, AnEchoStoppedWhileTheWriterRunsCountsWhatWasDropped) {
  proc::Process& writer = startWriter();
  RTC::PortService_var out = port("KitWriter0.rtc", "out");
  proc::Process& echo = startFlowctl({"echo", "KitWriter0.rtc:out", "--format", "csv"}, "echo");
  ASSERT_TRUE(proc::waitUntil([&] {
    return RTC::ConnectorProfileList_var(out->get_connector_profiles())->length() == 1;
  })) << echo.err();

  const long n = 30000;
  go(n, 20000);
  ASSERT_TRUE(proc::waitUntil([&] { return flowctltest::linesOf(echo.out()).size() > 100; }))
      << echo.err();
  echo.signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  echo.signal(SIGCONT);
  const nlohmann::json report = waitForReport(writer);
  ASSERT_FALSE(report.is_null()) << writer.err();
  EXPECT_EQ(report["written"], n);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  echo.signal(SIGINT);
  ASSERT_EQ(echo.exitCode(), std::optional<int>(0)) << echo.err();
  std::smatch m;
  const std::string err = echo.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("flowctl: (\\d+) samples were dropped at KitWriter0\\.rtc:out")))
      << err;
  const long dropped = std::stol(m[1]);
  EXPECT_GT(dropped, 0);
  // The printed samples, after the csv header: each written once, none
  // twice, and with the dropped ones they make up at least what was written
  // (the call that timed out while the tool was stopped may still have been
  // printed once it went on, after later ones that came on a new
  // connection).
  std::vector<std::string> lines = flowctltest::linesOf(echo.out());
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (const std::string& line : lines) {
    const long value = std::stol(line.substr(line.rfind(',') + 1));
    ASSERT_TRUE(value >= 0 && value < n) << line;
    ASSERT_FALSE(seen[static_cast<std::size_t>(value)]) << "printed twice: " << line;
    seen[static_cast<std::size_t>(value)] = true;
  }
  EXPECT_LT(static_cast<long>(lines.size()), n);
  EXPECT_GE(static_cast<long>(lines.size()) + dropped, n);
}

// A burst injected while echo runs comes out whole, for the relay's own
// type and for one whose batches the tool takes apart by their TypeCode.
TEST_F(PipelinedWriteTest, ARunningEchoShowsABurstWhole) {
  struct Case {
    const char* program;
    const char* name;
    std::vector<std::string> values;
    std::vector<double> expected;
  };
  const std::vector<Case> cases{
      {"TavrinComp", "Tavrin0", {"11", "22", "33", "44", "55"}, {11, 22, 33, 44, 55}},
      {"DoublerComp", "Doubler0", {"1.5", "2.5", "3.5", "4.5", "5.5"}, {3, 5, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string name = std::string(c.name) + ".rtc";
    m_components.emplace_back(
        std::vector<std::string>{proc::binDir() + "/" + c.program, "--naming", m_naming.address()},
        m_dir.file(std::string(c.name) + ".out"), m_dir.file(std::string(c.name) + ".err"));
    ASSERT_TRUE(waitUntilBound(name)) << m_components.back().err();
    RTC::PortService_var out = port(name, "out");
    proc::Process& echo = startFlowctl(
        {"echo", name + ":out", "--count", std::to_string(c.values.size()), "--format", "json"},
        std::string("echo-") + c.name);
    ASSERT_TRUE(proc::waitUntil([&] {
      return RTC::ConnectorProfileList_var(out->get_connector_profiles())->length() == 1;
    })) << echo.err();
    std::vector<std::string> args{"inject", name + ":in"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const proc::RunResult inject = flowctl(args);
    ASSERT_EQ(inject.code, 0) << inject.err;
    ASSERT_EQ(echo.exitCode(), std::optional<int>(0)) << echo.err();
    std::vector<double> got;
    for (const std::string& line : flowctltest::linesOf(echo.out()))
      got.push_back(nlohmann::json::parse(line)["data"].get<double>());
    EXPECT_EQ(got, c.expected) << echo.out();
  }
}

}  // namespace
