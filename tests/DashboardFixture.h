#ifndef TAVRIN_TESTS_DASHBOARDFIXTURE_H
#define TAVRIN_TESTS_DASHBOARDFIXTURE_H

// What the dashboard's tests share: a private omniNames, two TavrinComp
// processes (Tavrin0.rtc, Tavrin1.rtc) with Tavrin0.rtc:out connected to
// Tavrin1.rtc:in by `flowctl connect`, and `flowctl dashboard` started on
// a free loopback port. Every process is stopped by its PID.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "FlowctlFixture.h"
#include "ProcessFixture.h"

class DashboardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_naming.start()) << "omniNames did not start";
    for (const std::string name : {"Tavrin0.rtc", "Tavrin1.rtc"}) {
      m_processes.emplace_back(
          std::vector<std::string>{proc::binDir() + "/TavrinComp", "--naming", m_naming.address()},
          m_dir.file(name + ".out"), m_dir.file(name + ".err"));
      m_components[name] = &m_processes.back();
      ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", name}).code == 0; }))
          << name << " did not come up: " << m_processes.back().err();
    }
    const proc::RunResult connected = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
    ASSERT_EQ(connected.code, 0) << connected.err;
    m_connection = connected.out.substr(0, connected.out.find('\n'));
  }

  std::vector<std::string> flowctlArgs(const std::vector<std::string>& args) const {
    return flowctltest::commandLine(m_naming.address(), args);
  }
  proc::RunResult flowctl(const std::vector<std::string>& args) const {
    return proc::run(flowctlArgs(args), m_dir);
  }
  proc::Process& startFlowctl(const std::vector<std::string>& args, const std::string& tag) {
    m_processes.emplace_back(flowctlArgs(args), m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    return m_processes.back();
  }

  // Starts a TavrinComp bound as INSTANCE.rtc and waits until it answers;
  // its process (stopped by PID with the others).
  proc::Process* startComponent(const std::string& instance) {
    const std::string name = instance + ".rtc";
    m_processes.emplace_back(std::vector<std::string>{proc::binDir() + "/TavrinComp", "--naming",
                                                      m_naming.address(), "--instance-name", instance},
                             m_dir.file(name + ".out"), m_dir.file(name + ".err"));
    proc::Process* process = &m_processes.back();
    m_components[name] = process;
    return process;
  }

  // Makes the fixture's pair the head of a chain of `total` components
  // (Tavrin2.rtc, Tavrin3.rtc, ...), each out-port feeding the next one's
  // in-port; the connections' ids in `m_chain`, from Tavrin0.rtc's on.
  void growChain(int total) {
    m_chain = {m_connection};
    for (int i = 2; i < total; ++i) startComponent("Tavrin" + std::to_string(i));
    for (int i = 2; i < total; ++i) {
      const std::string name = "Tavrin" + std::to_string(i) + ".rtc";
      ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", name}).code == 0; }))
          << name << " did not come up: " << m_components[name]->err();
      const proc::RunResult connected =
          flowctl({"connect", "Tavrin" + std::to_string(i - 1) + ".rtc:out", name + ":in"});
      ASSERT_EQ(connected.code, 0) << connected.err;
      m_chain.push_back(connected.out.substr(0, connected.out.find('\n')));
    }
  }

  // Starts the dashboard with `extra` options; its port, and the token it
  // printed ("" when none).
  void startDashboard(const std::vector<std::string>& extra) {
    m_port = proc::freePort();
    std::vector<std::string> args{"dashboard", "--listen", "127.0.0.1:" + std::to_string(m_port)};
    // A quick period unless the test gives its own.
    if (std::find(extra.begin(), extra.end(), "--period") == extra.end())
      args.insert(args.end(), {"--period", "200"});
    args.insert(args.end(), extra.begin(), extra.end());
    proc::Process& dashboard = startFlowctl(args, "dashboard" + std::to_string(m_port));
    ASSERT_TRUE(proc::waitUntil([&] { return proc::portAnswers(m_port); }))
        << "the dashboard did not listen: " << dashboard.err();
    std::smatch match;
    const std::string err = dashboard.err();
    if (std::regex_search(err, match, std::regex("token=([0-9a-f]+)"))) m_token = match[1];
    // Up once it has looked at the system: before that it shows nothing,
    // and plots and controls reach nothing.
    ASSERT_TRUE(proc::waitUntil([&] {
      httplib::Client c = client();
      auto r = m_token.empty() ? c.Get("/api/snapshot") : c.Get("/api/snapshot", bearer());
      return r && r->status == 200;
    })) << "the dashboard served no snapshot: " << dashboard.err();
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

  // --- one page's event stream, over a socket of its own ---------------

  // A TCP connection to the dashboard from `source`, an address of
  // 127.0.0.0/8 (each one is another client to the dashboard); -1 when
  // it cannot be made.
  int connectFrom(const std::string& source) const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  static bool sendAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }
  // A request's head as a client writes it, with the token when there is one.
  std::string head(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n" +
           (m_token.empty() ? "" : "Authorization: Bearer " + m_token + "\r\n");
  }
  // True when the peer closed `fd` (after sending anything) within `limit`.
  static bool closedByPeer(int fd, std::chrono::milliseconds limit, std::string* got = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n > 0 && got != nullptr) got->append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Room for a test's many sockets.
  static void allowManyFiles() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  struct StreamEvent {
    std::string name;
    nlohmann::json data;
  };
  // A page's event stream: the socket, the stream's id from its first
  // event, and what has come since.
  struct PageStream {
    int fd = -1;
    std::string id;
    std::string head;  // the response's head
    std::string buffer;
    std::vector<StreamEvent> events;
    ~PageStream() {
      if (fd >= 0) close(fd);
    }
  };

  // Reads `stream` until `done(events)` holds or `limit` passes.
  static bool readStream(PageStream& stream, const std::function<bool(const std::vector<StreamEvent>&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(stream.events)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stream.fd, POLLIN, 0};
      if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char data[16384];
      const ssize_t n = recv(stream.fd, data, sizeof data, 0);
      if (n <= 0) return false;
      stream.buffer.append(data, static_cast<std::size_t>(n));
      std::size_t end;
      if (stream.head.empty()) {
        if ((end = stream.buffer.find("\r\n\r\n")) == std::string::npos) continue;
        stream.head = stream.buffer.substr(0, end + 4);
        stream.buffer.erase(0, end + 4);
      }
      while ((end = stream.buffer.find("\n\n")) != std::string::npos) {
        const std::string block = stream.buffer.substr(0, end);
        stream.buffer.erase(0, end + 2);
        const auto name = block.find("event: ");
        const auto body = block.find("\ndata: ");
        if (name == std::string::npos || body == std::string::npos) continue;
        stream.events.push_back({block.substr(name + 7, block.find('\n', name) - name - 7),
                                 nlohmann::json::parse(block.substr(body + 7), nullptr, false)});
      }
    }
    return true;
  }

  // Opens the page's event stream as the page does; empty id when none came.
  void openStream(PageStream& stream) {
    stream.fd = connectFrom("127.0.0.1");
    ASSERT_GE(stream.fd, 0);
    ASSERT_TRUE(sendAll(stream.fd, head("GET", "/api/events") + "\r\n"));
    ASSERT_TRUE(readStream(stream, [](const std::vector<StreamEvent>& e) { return !e.empty(); }));
    ASSERT_EQ(stream.head.rfind("HTTP/1.1 200 ", 0), 0u) << stream.head;
    ASSERT_EQ(stream.events.front().name, "stream");
    stream.id = stream.events.front().data.value("id", "");
    ASSERT_FALSE(stream.id.empty());
  }

  // POST /api/plots from the page: its status and answer.
  std::pair<int, nlohmann::json> subscribe(const std::string& id, const std::string& port, bool on = true) const {
    httplib::Client c = client();
    httplib::Headers headers = bearer();
    headers.emplace("Origin", base());
    auto r = c.Post("/api/plots", headers, nlohmann::json{{"stream", id}, {"port", port}, {"subscribe", on}}.dump(),
                    "application/json");
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
             : std::make_pair(0, nlohmann::json());
  }

  // The pointer leads into the snapshot passed in, so the caller must keep that snapshot in a
  // variable while using it. It is null both for an unknown id and for an empty snapshot.
  static const nlohmann::json* connectionIn(const nlohmann::json& snapshot, const std::string& id) {
    if (!snapshot.contains("connections")) return nullptr;
    for (const auto& c : snapshot["connections"])
      if (c.value("id", "") == id) return &c;
    return nullptr;
  }

  proc::TempDir m_dir;
  proc::NamingServer m_naming{m_dir};
  std::deque<proc::Process> m_processes;
  std::string m_connection;
  std::map<std::string, proc::Process*> m_components;  // by name; the pair's too
  std::vector<std::string> m_chain;                     // growChain()'s connections
  int m_port = 0;
  std::string m_token;
};

#endif
