#ifndef TAVRIN_TESTS_WEBDRIVER_H
#define TAVRIN_TESTS_WEBDRIVER_H

// A headless Chromium driven through chromedriver's WebDriver HTTP
// protocol: chromedriver is started on a free loopback port, the browser
// with a profile of its own in a scratch directory; both stop by PID.

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ProcessFixture.h"

class WebDriver {
 public:
  static constexpr const char* kChromium = "/usr/bin/chromium";
  static constexpr const char* kDriver = "/usr/bin/chromedriver";

  static bool available() { return access(kChromium, X_OK) == 0 && access(kDriver, X_OK) == 0; }

  explicit WebDriver(const proc::TempDir& dir)
      : m_port(proc::freePort()),
        m_driver({kDriver, "--port=" + std::to_string(m_port)}, dir.file("chromedriver.out"),
                 dir.file("chromedriver.err")),
        m_http("127.0.0.1", m_port) {
    m_http.set_read_timeout(60, 0);
    if (!proc::waitUntil([this] { return proc::portAnswers(m_port); })) return;
    const nlohmann::json options = {
        {"binary", kChromium},
        {"args", {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1280,1400", "--user-data-dir=" + dir.file("chromium-profile")}}};
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions", options},
            {"goog:loggingPrefs", {{"browser", "ALL"}}}}}}}};
    const nlohmann::json answer = call("POST", "/session", capabilities);
    m_session = answer["value"].value("sessionId", "");
  }

  ~WebDriver() {
    if (!m_session.empty()) call("DELETE", "/session/" + m_session, nullptr);
    m_driver.kill();
  }

  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  bool started() const { return !m_session.empty(); }
  std::string driverLog() const { return m_driver.err() + m_driver.out(); }

  void open(const std::string& url) { command("POST", "/url", {{"url", url}}); }

  // The value the script returns (its body, as a function's).
  nlohmann::json run(const std::string& script) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
  }

  // Clicks the first element that the CSS selector finds, as a user would;
  // false when there is none.
  bool click(const std::string& selector) {
    const nlohmann::json found =
        command("POST", "/element", {{"using", "css selector"}, {"value", selector}});
    if (!found.is_object() || found.empty() || found.contains("error")) {
      m_lastError = found.dump();
      return false;
    }
    const std::string element = found.begin().value().get<std::string>();
    const nlohmann::json clicked = command("POST", "/element/" + element + "/click", nlohmann::json::object());
    if (clicked.is_object() && clicked.contains("error")) {
      m_lastError = clicked.dump();
      return false;
    }
    return true;
  }

  // Clicks `selector` once the page lets it be clicked: a busy page may
  // be laying out or redrawing, which the driver reports as an
  // intercepted or stale element, and no click has happened then.
  bool clickWhenReady(const std::string& selector, std::chrono::seconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!click(selector)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // What the driver answered to the last click that failed.
  const std::string& lastError() const { return m_lastError; }

  // The browser's console since the last call: [{"level","message"}].
  nlohmann::json console() { return command("POST", "/se/log", {{"type", "browser"}}); }

  // A PNG of the window, base64.
  std::string screenshot() {
    const nlohmann::json shot = command("GET", "/screenshot", nullptr);
    return shot.is_string() ? shot.get<std::string>() : "";
  }

 private:
  nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body) {
    const nlohmann::json answer = call(method, "/session/" + m_session + path, body);
    return answer.contains("value") ? answer["value"] : answer;
  }

  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body) {
    httplib::Result r = method == "GET"      ? m_http.Get(path.c_str())
                        : method == "DELETE" ? m_http.Delete(path.c_str())
                                             : m_http.Post(path.c_str(), body.dump(), "application/json");
    if (!r) return {{"error", "no answer from chromedriver"}};
    return nlohmann::json::parse(r->body, nullptr, false);
  }

  int m_port;
  proc::Process m_driver;
  httplib::Client m_http;
  std::string m_session;
  std::string m_lastError;
};

#endif
