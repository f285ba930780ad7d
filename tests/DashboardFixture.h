/*
 * Builds the running system that the dashboard's tests work on and the helpers to question it.
 * SetUp brings the processes up in dependency order and leaves the id of their connection in
 * m_connection. A test then calls startDashboard, which fills m_port and m_token; base, client,
 * bearer and events build on these two, so it has to come first. Event streams are read by events,
 * snapshot takes one event from it, and connectionIn looks a connection up in that result.
 */
#ifndef TAVRIN_TESTS_DASHBOARDFIXTURE_H
#define TAVRIN_TESTS_DASHBOARDFIXTURE_H

// What the dashboard's tests share: a private omniNames, two TavrinComp
// processes (Tavrin0.rtc, Tavrin1.rtc) with Tavrin0.rtc:out connected to
// Tavrin1.rtc:in by `flowctl connect`, and `flowctl dashboard` started on
// a free loopback port. Every process is stopped by its PID.

#include <gtest/gtest.h>

#include <deque>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ProcessFixture.h"

class DashboardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_naming.start()) << "omniNames did not start";
    // The name is not passed to the process; it only labels the log files and is what the wait
    // asks for. Waiting for Tavrin0.rtc before the second process starts keeps the two from racing
    // for the names.
    for (const std::string name : {"Tavrin0.rtc", "Tavrin1.rtc"}) {
      m_processes.emplace_back(
          std::vector<std::string>{proc::binDir() + "/TavrinComp", "--naming", m_naming.address()},
          m_dir.file(name + ".out"), m_dir.file(name + ".err"));
      ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", name}).code == 0; }))
          << name << " did not come up: " << m_processes.back().err();
    }
    const proc::RunResult connected = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
    ASSERT_EQ(connected.code, 0) << connected.err;
    // The id is the first line the connect command prints. Without a newline find gives npos, and
    // the whole output is taken.
    m_connection = connected.out.substr(0, connected.out.find('\n'));
  }

  std::vector<std::string> flowctlArgs(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{proc::binDir() + "/flowctl", "--naming", m_naming.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  proc::RunResult flowctl(const std::vector<std::string>& args) const {
    return proc::run(flowctlArgs(args), m_dir);
  }
  // Runs in the background, unlike flowctl, which waits for the exit code. The reference stays
  // valid while more processes are added, because a deque's emplace_back moves no element. The tag
  // names the log files, so processes of one test need different tags.
  proc::Process& startFlowctl(const std::vector<std::string>& args, const std::string& tag) {
    m_processes.emplace_back(flowctlArgs(args), m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    return m_processes.back();
  }

  // Starts the dashboard with `extra` options; its port, and the token it
  // printed ("" when none).
  void startDashboard(const std::vector<std::string>& extra) {
    m_port = proc::freePort();
    std::vector<std::string> args{"dashboard", "--listen", "127.0.0.1:" + std::to_string(m_port),
                                  "--period", "200"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc::Process& dashboard = startFlowctl(args, "dashboard" + std::to_string(m_port));
    ASSERT_TRUE(proc::waitUntil([&] { return proc::portAnswers(m_port); }))
        << "the dashboard did not listen: " << dashboard.err();
    std::smatch match;
    // The match refers to characters of this string, so it must be a named copy that outlives the
    // match. When no token was printed, m_token keeps its empty value.
    const std::string err = dashboard.err();
    if (std::regex_search(err, match, std::regex("token=([0-9a-f]+)"))) m_token = match[1];
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", m_port);
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + m_token}}; }

  // The first `count` events of an SSE stream at `path`, each its data.
  // Gives up after `limit` (the stream's idle comments keep it open).
  std::vector<nlohmann::json> events(const std::string& path, const std::string& name,
                                     std::size_t count,
                                     std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<nlohmann::json> out;
    std::string buffer;
    httplib::Client c = client();
    c.Get(path.c_str(), bearer(), [&](const char* data, std::size_t size) {
      buffer.append(data, size);
      std::size_t end;
      // Chunks need not end where events do. A half-received event stays in the buffer until its
      // blank line arrives, and one chunk may complete several.
      while ((end = buffer.find("\n\n")) != std::string::npos) {
        const std::string block = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        const auto data = block.find("\ndata: ");
        // The name is compared up to its newline, so "sample" does not match an event called
        // "samples". The 7 skips the newline, "data:" and the space.
        if (block.find("event: " + name + "\n") != std::string::npos && data != std::string::npos)
          out.push_back(nlohmann::json::parse(block.substr(data + 7)));
      }
      // Returning false cancels the request, which is the normal way out, so the result of Get is
      // not looked at. The deadline is only checked when data arrives; a silent stream is ended by
      // the client's read timeout of 10 s.
      return out.size() < count && std::chrono::steady_clock::now() < deadline;
    });
    return out;
  }

  // The newest snapshot from the event stream.
  nlohmann::json snapshot() {
    const auto got = events("/api/events", "snapshot", 1);
    return got.empty() ? nlohmann::json() : got.front();
  }

  // The pointer leads into the snapshot passed in, so the caller must keep that snapshot in a
  // variable while using it. It is null both for an unknown id and for an empty snapshot.
  static const nlohmann::json* connectionIn(const nlohmann::json& snapshot, const std::string& id) {
    if (!snapshot.contains("connections")) return nullptr;
    for (const auto& c : snapshot["connections"])
      if (c.value("id", "") == id) return &c;
    return nullptr;
  }

  // Members are destroyed in reverse order: the processes go first, then the naming service they
  // talk to, and last the directory that holds their logs.
  proc::TempDir m_dir;
  proc::NamingServer m_naming{m_dir};
  std::deque<proc::Process> m_processes;
  std::string m_connection;
  int m_port = 0;
  std::string m_token;
};

#endif
