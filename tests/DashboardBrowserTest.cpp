// flowctl dashboard in a real browser: headless Chromium, driven through
// chromedriver, loads the page from a dashboard over two TavrinComp
// processes and is checked for what a user sees: the graph with both
// components and the edge between them, a rate once samples flow, a plot
// of injected values, the controls' answers, refusal without the token,
// and a console without errors. With TAVRIN_DASHBOARD_SCREENSHOT=FILE.png
// it also keeps a screenshot of the page (README's picture).

#include <cstdlib>
#include <fstream>

#include "DashboardFixture.h"
#include "WebDriver.h"

namespace {

std::string fromBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const auto v = alphabet.find(c);
    if (v == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

class DashboardBrowserTest : public DashboardFixture {
 protected:
  // Waits until the script returns true in the page.
  bool pageShows(WebDriver& browser, const std::string& script) {
    return proc::waitUntil([&] { return browser.run(script) == true; }, std::chrono::seconds(20));
  }
};

TEST_F(DashboardBrowserTest, ThePageShowsTheSystemLiveAndPlotsAPort) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({"--allow-control"});
  ASSERT_FALSE(m_token.empty());

  // Without the token nothing is served, not even the page.
  browser.open(base() + "/");
  EXPECT_EQ(browser.run("return document.body.innerText.startsWith('401')"), true)
      << browser.run("return document.body.innerText");
  browser.console();  // the refused load is logged; what follows must not be

  browser.open(base() + "/?token=" + m_token);
  EXPECT_EQ(browser.run("return location.search"), "") << "the token stays in the address bar";
  EXPECT_TRUE(pageShows(browser,
      "const t = [...document.querySelectorAll('#graph g.node title')].map(e => e.textContent);"
      "return t.includes('Tavrin0.rtc') && t.includes('Tavrin1.rtc')"))
      << browser.run("return document.getElementById('graph').innerHTML");
  EXPECT_TRUE(pageShows(browser, "const e = document.getElementById('" + m_connection + "');"
                                 "return !!e && e.classList.contains('edge')"));

  // Samples through the edge: its rate shows on the graph and in the table.
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "200"}, "inject");
  EXPECT_TRUE(pageShows(browser,
      "const r = document.querySelector('#graph g.edge text.rate');"
      "const cell = document.querySelector('#connections tr[data-connection=\"" + m_connection + "\"] td[data-rate]');"
      "return !!r && /samples\\/s/.test(r.textContent) && !!cell && Number(cell.dataset.rate) > 0"));
  m_processes.back().kill();

  // A port clicked on the graph opens its plot, which gets what is
  // injected: 0, 1, 2, ... in order, the newest in the table.
  ASSERT_TRUE(browser.clickWhenReady("#graph text.port[data-port=\"Tavrin0.rtc:out\"]",
                                     std::chrono::seconds(10)))
      << browser.lastError();
  ASSERT_TRUE(pageShows(browser, "return !!document.querySelector('.plot[data-port=\"Tavrin0.rtc:out\"] .type')"
                                 " && document.querySelector('.plot .type').textContent.includes('TimedLong')"));
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "100000", "--rate", "20"}, "counting");
  EXPECT_TRUE(pageShows(browser,
      "const p = document.querySelector('.plot[data-port=\"Tavrin0.rtc:out\"]');"
      "const v = state.plots.get('Tavrin0.rtc:out').data[1] || [];"
      "const newest = p.querySelector('tbody tr td.sample');"
      "return !!p.querySelector('.uplot') && v.length >= 5 && v.every((x, i) => Number.isInteger(x) && x >= 0 && (i === 0 || x > v[i - 1]))"
      " && !!newest && JSON.parse(newest.textContent).data === v[v.length - 1]"))
      << browser.run("return JSON.stringify(state.plots.get('Tavrin0.rtc:out').data)");

  // The controls: a refused connect shows the command line's reason. The
  // plot stops growing first: a page whose layout shifts under the
  // pointer takes the click somewhere else.
  m_processes.back().kill();
  const proc::RunResult cli = flowctl({"connect", "Tavrin0.rtc:out", "Tavrin1.rtc:in"});
  ASSERT_EQ(cli.code, 1);
  const std::string reason = cli.err.substr(cli.err.rfind("flowctl: ") + 9, cli.err.size() - cli.err.rfind("flowctl: ") - 10);
  browser.run("document.getElementById('connect-from').value = 'Tavrin0.rtc:out';"
              "document.getElementById('connect-to').value = 'Tavrin1.rtc:in'; return true");
  ASSERT_TRUE(browser.clickWhenReady("#connect-form button", std::chrono::seconds(10)))
      << browser.lastError();
  EXPECT_TRUE(pageShows(browser, "return document.getElementById('message').textContent === "
                                 + nlohmann::json("refused: " + reason).dump()))
      << browser.run("return document.getElementById('message').textContent");

  if (const char* shot = std::getenv("TAVRIN_DASHBOARD_SCREENSHOT"); shot != nullptr && *shot != '\0') {
    browser.run("window.scrollTo(0, 0); return true");
    std::ofstream(shot, std::ios::binary) << fromBase64(browser.screenshot());
  }

  nlohmann::json errors = nlohmann::json::array();
  for (const auto& entry : browser.console())
    if (entry.value("level", "") == "SEVERE") errors.push_back(entry);
  EXPECT_TRUE(errors.empty()) << errors.dump(2);
}

}  // namespace
