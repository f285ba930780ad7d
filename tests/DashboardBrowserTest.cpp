// flowctl dashboard in a real browser: headless Chromium, driven through
// chromedriver, loads the page from a dashboard over two TavrinComp
// processes and is checked for what a user sees: the graph with both
// components and the edge between them, a rate once samples flow, a plot
// of injected values, the controls' answers, refusal without the token,
// and a console without errors. With TAVRIN_DASHBOARD_SCREENSHOT=FILE.png
// it also keeps a screenshot of the page (README's picture).

#include <signal.h>

#include <algorithm>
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

  // With TAVRIN_DASHBOARD_SCREENSHOT=DIR/NAME.png, keeps the page as
  // DIR/NAME<suffix>.png.
  static void keepScreenshot(WebDriver& browser, const std::string& suffix) {
    const char* shot = std::getenv("TAVRIN_DASHBOARD_SCREENSHOT");
    if (shot == nullptr || *shot == '\0') return;
    std::string path = shot;
    const auto dot = path.rfind(".png");
    path.insert(dot == std::string::npos ? path.size() : dot, suffix);
    browser.run("window.scrollTo(0, 0); return true");
    std::ofstream(path, std::ios::binary) << fromBase64(browser.screenshot());
  }

  static void expectNoConsoleErrors(WebDriver& browser) {
    nlohmann::json errors = nlohmann::json::array();
    for (const auto& entry : browser.console())
      if (entry.value("level", "") == "SEVERE") errors.push_back(entry);
    EXPECT_TRUE(errors.empty()) << errors.dump(2);
  }
};

TEST_F(DashboardBrowserTest, ThePageShowsTheSystemLiveAndPlotsAPort) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({"--allow-control", "--record-dir", m_dir.path()});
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

  // The header gives the address for Foxglove, and the record button
  // records until it is pressed again.
  EXPECT_EQ(browser.run("return document.getElementById('foxglove-url').textContent"), "ws://127.0.0.1:8766");
  ASSERT_TRUE(browser.clickWhenReady("#record", std::chrono::seconds(10))) << browser.lastError();
  EXPECT_TRUE(pageShows(browser, "return document.getElementById('message').textContent.startsWith("
                                 "'done: recording 2 ports to ')"
                                 " && document.getElementById('record').textContent.includes('stop recording')"))
      << browser.run("return document.getElementById('message').textContent");
  ASSERT_TRUE(browser.clickWhenReady("#record", std::chrono::seconds(10))) << browser.lastError();
  EXPECT_TRUE(pageShows(browser, "return document.getElementById('message').textContent.startsWith("
                                 "'done: recorded ') && document.getElementById('record').textContent === '● record'"))
      << browser.run("return document.getElementById('message').textContent");

  nlohmann::json errors = nlohmann::json::array();
  for (const auto& entry : browser.console())
    if (entry.value("level", "") == "SEVERE") errors.push_back(entry);
  EXPECT_TRUE(errors.empty()) << errors.dump(2);
}

// A component clicked in the table shows its parameters; with controls an
// edit field sets one as `flowctl param set` does, and a refusal shows
// the command line's own line.
TEST_F(DashboardBrowserTest, TheSelectedComponentsParametersAreShownAndSetFromThePage) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  m_processes.emplace_back(
      std::vector<std::string>{proc::binDir() + "/DoublerComp", "--naming", m_naming.address()},
      m_dir.file("doubler.out"), m_dir.file("doubler.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return flowctl({"show", "Doubler0.rtc"}).code == 0; }));
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({"--allow-control"});
  browser.open(base() + "/?token=" + m_token);
  ASSERT_TRUE(browser.clickWhenReady("#components tr[data-component=\"Doubler0.rtc\"] a.component",
                                     std::chrono::seconds(10)))
      << browser.lastError();
  const std::string row = "document.querySelector('#parameters tr[data-parameter=\"gain\"]')";
  ASSERT_TRUE(pageShows(browser, "const r = " + row + "; return !!r && "
                                 "r.querySelector('.param-current').textContent === '2' && "
                                 "r.textContent.includes('factor applied to every sample')"))
      << browser.run("return document.getElementById('parameters-panel').innerText");

  const proc::RunResult cli = flowctl({"param", "set", "Doubler0.rtc", "gain", "fast"});
  ASSERT_EQ(cli.code, 2);
  const std::string line = cli.err.substr(9, cli.err.size() - 10);  // without "flowctl: " and the newline
  browser.run("const i = " + row + ".querySelector('input'); i.value = 'fast';"
              "i.dispatchEvent(new Event('input')); return true");
  ASSERT_TRUE(browser.clickWhenReady("#parameters tr[data-parameter=\"gain\"] button", std::chrono::seconds(10)));
  EXPECT_TRUE(pageShows(browser, "return document.getElementById('parameter-message').textContent === " +
                                     nlohmann::json(line).dump()))
      << browser.run("return document.getElementById('parameter-message').textContent");

  browser.run("const i = " + row + ".querySelector('input'); i.value = '0.5';"
              "i.dispatchEvent(new Event('input')); return true");
  ASSERT_TRUE(browser.clickWhenReady("#parameters tr[data-parameter=\"gain\"] button", std::chrono::seconds(10)));
  EXPECT_TRUE(pageShows(browser, "return " + row + ".querySelector('.param-current').textContent === '0.5'"))
      << browser.run("return document.getElementById('parameters-panel').innerText");
  EXPECT_EQ(flowctl({"param", "get", "Doubler0.rtc", "gain"}).out, "0.5\n");
  expectNoConsoleErrors(browser);
}

// A chain of thirty: every edge shows its rate, the tables run in name
// order, and the fitted graph shows every component at a size a person
// reads; zoom, and a filter by name.
TEST_F(DashboardBrowserTest, ThirtyComponentsStayReadable) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  constexpr int kCount = 30;
  growChain(kCount);
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({"--period", "1000"});
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "1000000", "--rate", "50"}, "inject");
  browser.open(base() + "/");
  EXPECT_TRUE(pageShows(browser, "return document.querySelectorAll('#graph g.node').length === " +
                                     std::to_string(kCount)));
  nlohmann::json ids = m_chain;
  EXPECT_TRUE(pageShows(browser,
      "return " + ids.dump() + ".every(id => {"
      "  const e = document.getElementById(id), r = e && e.querySelector('text.rate');"
      "  const cell = document.querySelector(`#connections tr[data-connection=\"${id}\"] td[data-rate]`);"
      "  return !!r && /samples\\/s/.test(r.textContent) && !!cell && Number(cell.dataset.rate) > 0; })"))
      << browser.run("return [...document.querySelectorAll('#connections tbody tr')].map(r => r.innerText).join('\\n')");

  // Name order, as a person sorts: Tavrin2 before Tavrin10.
  nlohmann::json names = nlohmann::json::array(), froms = nlohmann::json::array();
  for (int i = 0; i < kCount; ++i) names.push_back("Tavrin" + std::to_string(i) + ".rtc");
  for (int i = 0; i + 1 < kCount; ++i) froms.push_back("Tavrin" + std::to_string(i) + ".rtc:out");
  EXPECT_EQ(browser.run("return [...document.querySelectorAll('#components tbody tr')].map(r => r.dataset.component)"), names);
  EXPECT_EQ(browser.run("return [...document.querySelectorAll('#connections tbody tr')].map(r => r.dataset.from)"), froms);

  // Fitted, the whole graph is in the panel, the panel in the window, and
  // each component's box and name are of a legible size.
  ASSERT_TRUE(browser.clickWhenReady("#graph-fit", std::chrono::seconds(10))) << browser.lastError();
  const nlohmann::json sizes = browser.run(
      "const panel = document.getElementById('graph').getBoundingClientRect();"
      "const nodes = [...document.querySelectorAll('#graph g.node')].map(n => {"
      "  const b = n.querySelector('polygon').getBoundingClientRect();"
      "  const t = [...n.querySelectorAll('text')].find(x => x.textContent.endsWith('.rtc')).getBoundingClientRect();"
      "  return { h: b.height, text: t.height, inside: b.left >= panel.left - 1 && b.right <= panel.right + 1"
      "           && b.top >= panel.top - 1 && b.bottom <= panel.bottom + 1 }; });"
      "return { panel: panel.height, window: innerHeight, nodes };");
  ASSERT_EQ(sizes["nodes"].size(), static_cast<std::size_t>(kCount)) << sizes.dump();
  EXPECT_LE(sizes["panel"].get<double>(), sizes["window"].get<double>());
  for (const auto& n : sizes["nodes"]) {
    EXPECT_TRUE(n["inside"].get<bool>()) << sizes.dump();
    EXPECT_GE(n["h"].get<double>(), 24) << "a component's box, in pixels";
    EXPECT_GE(n["text"].get<double>(), 10) << "a component's name, in pixels";
  }
  keepScreenshot(browser, "-30");

  // Zoom in: the boxes grow.
  const std::string height = "return document.querySelector('#graph g.node polygon').getBoundingClientRect().height";
  const double fitted = browser.run(height).get<double>();
  ASSERT_TRUE(browser.clickWhenReady("#graph-zoom-in", std::chrono::seconds(10)));
  EXPECT_GT(browser.run(height).get<double>(), fitted * 1.2);

  // The filter keeps the components whose name holds the text.
  browser.run("const f = document.getElementById('graph-filter'); f.value = 'tavrin2';"
              "f.dispatchEvent(new Event('input')); return true");
  EXPECT_EQ(browser.run("return [...document.querySelectorAll('#graph g.node:not(.filtered-out) title')].map(t => t.textContent).length"), 11);
  EXPECT_EQ(browser.run("return [...document.querySelectorAll('#components tbody tr')].filter(r => !r.hidden).map(r => r.dataset.component)"),
            nlohmann::json({"Tavrin2.rtc", "Tavrin20.rtc", "Tavrin21.rtc", "Tavrin22.rtc", "Tavrin23.rtc", "Tavrin24.rtc",
                            "Tavrin25.rtc", "Tavrin26.rtc", "Tavrin27.rtc", "Tavrin28.rtc", "Tavrin29.rtc"}));
  expectNoConsoleErrors(browser);
}

// A stopped component shows as not answering and comes back; a killed one
// whose name is still bound shows as dead, greyed, with the time since it
// last answered, its edge marked, and an open plot of its port ends with
// a note.
TEST_F(DashboardBrowserTest, AStoppedAndAKilledComponentShowAsSuch) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  growChain(3);
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({});
  browser.open(base() + "/");
  ASSERT_TRUE(pageShows(browser, "return document.querySelectorAll('#graph g.node').length === 3"));
  ASSERT_TRUE(browser.clickWhenReady("#graph text.port[data-port=\"Tavrin2.rtc:out\"]", std::chrono::seconds(10)))
      << browser.lastError();
  ASSERT_TRUE(pageShows(browser, "const p = document.querySelector('.plot[data-port=\"Tavrin2.rtc:out\"] .type');"
                                 "return !!p && p.textContent.includes('TimedLong')"));

  const std::string row = "document.querySelector('#components tr[data-component=\"Tavrin1.rtc\"]')";
  const std::string node = "[...document.querySelectorAll('#graph g.node')].find(n => n.querySelector('title').textContent === 'Tavrin1.rtc')";
  m_components["Tavrin1.rtc"]->signal(SIGSTOP);
  EXPECT_TRUE(pageShows(browser, "const r = " + row + ", n = " + node + ";"
      "return !!r && r.dataset.status === 'not answering' && r.classList.contains('state-not-answering')"
      " && /not answering \\(last answered \\d+ s ago\\)/.test(r.cells[1].textContent)"
      " && !!n && n.classList.contains('not-answering')"
      " && document.getElementById('" + m_chain[1] + "').classList.contains('not-answering')"))
      << browser.run("return " + row + ".innerText");
  m_components["Tavrin1.rtc"]->signal(SIGCONT);
  EXPECT_TRUE(pageShows(browser, "const r = " + row + ", n = " + node + ";"
      "return !!r && r.dataset.status === 'answering' && r.cells[1].textContent === 'ACTIVE'"
      " && !!n && !n.classList.contains('not-answering')"));

  const std::string deadRow = "document.querySelector('#components tr[data-component=\"Tavrin2.rtc\"]')";
  const std::string deadNode = "[...document.querySelectorAll('#graph g.node')].find(n => n.querySelector('title').textContent === 'Tavrin2.rtc')";
  m_components["Tavrin2.rtc"]->kill();
  EXPECT_TRUE(pageShows(browser, "const r = " + deadRow + ", n = " + deadNode + ";"
      "return !!r && r.dataset.status === 'dead' && r.classList.contains('state-dead')"
      " && /dead \\(last answered \\d+ s ago\\)/.test(r.cells[1].textContent)"
      " && !!n && n.classList.contains('dead') && /dead, last answered/.test(n.querySelector('text.since').textContent)"
      " && document.getElementById('" + m_chain[1] + "').classList.contains('dead')"))
      << browser.run("return " + deadRow + ".innerText");
  EXPECT_TRUE(pageShows(browser, "const p = document.querySelector('.plot[data-port=\"Tavrin2.rtc:out\"]');"
                                 "return !!p && p.classList.contains('ended')"
                                 " && p.querySelector('header .error').textContent.includes('Tavrin2.rtc is dead')"))
      << browser.run("return document.getElementById('plots').innerText");
  // Greyed: its box is filled grey, its edge dashed.
  EXPECT_EQ(browser.run("return getComputedStyle(" + deadNode + ".querySelector('polygon')).fill"), "rgb(234, 236, 240)");
  EXPECT_NE(browser.run("return getComputedStyle(document.getElementById('" + m_chain[1] + "').querySelector('path')).strokeDasharray"), "none");
  keepScreenshot(browser, "-dead");
  expectNoConsoleErrors(browser);
}

// Seven plots at once: the page keeps one stream however many are open,
// so every plot fills and the controls still answer.
TEST_F(DashboardBrowserTest, SevenPlotsFillAtOnce) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  growChain(8);
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({"--allow-control"});
  browser.open(base() + "/?token=" + m_token);
  ASSERT_TRUE(pageShows(browser, "return document.querySelectorAll('#components tbody tr').length === 8"));
  nlohmann::json ports = nlohmann::json::array();
  for (int i = 1; i <= 7; ++i) {
    const std::string port = "Tavrin" + std::to_string(i) + ".rtc:out";
    ports.push_back(port);
    ASSERT_TRUE(browser.clickWhenReady("#components tr[data-component=\"Tavrin" + std::to_string(i) +
                                           ".rtc\"] a.port[title^=\"DataOutPort\"]",
                                       std::chrono::seconds(10)))
        << browser.lastError();
    ASSERT_TRUE(pageShows(browser, "return !!document.querySelector('.plot[data-port=\"" + port + "\"]')"));
  }
  startFlowctl({"inject", "Tavrin0.rtc:in", "--count", "1000000", "--rate", "20"}, "inject");
  EXPECT_TRUE(pageShows(browser, "return " + ports.dump() + ".every(p => {"
                                 "  const plot = state.plots.get(p);"
                                 "  return !!plot && (plot.data[1] || []).length >= 5; })"))
      << browser.run("return [...state.plots.values()].map(p => p.box.innerText).join('\\n')");
  // A control request still gets its answer with seven plots streaming
  // (sent as the connect button sends it: a click could land elsewhere on
  // a page that grows under the pointer).
  browser.run("control({ action: 'connect', from: 'Tavrin0.rtc:out', to: 'Tavrin1.rtc:in', subscription: '' });"
              "return true");
  EXPECT_TRUE(pageShows(browser, "return document.getElementById('message').textContent.startsWith('refused: ')"))
      << browser.run("return document.getElementById('message').textContent");
  expectNoConsoleErrors(browser);
}

// Plots go by the samples' own time stamps (arrival time as an option),
// over a window of seconds that holds more than a few hundred points, with
// series of several ports in one plot, and export what they show as CSV.
TEST_F(DashboardBrowserTest, PlotsUseTheStampsAWindowSeveralPortsAndExportCsv) {
  if (!WebDriver::available()) GTEST_SKIP() << "chromium and chromium-driver are not installed";
  WebDriver browser(m_dir);
  ASSERT_TRUE(browser.started()) << browser.driverLog();
  startDashboard({});
  browser.open(base() + "/");
  ASSERT_TRUE(pageShows(browser, "return document.querySelectorAll('#graph g.node').length === 2"));
  ASSERT_TRUE(browser.clickWhenReady("#graph text.port[data-port=\"Tavrin0.rtc:out\"]", std::chrono::seconds(10)))
      << browser.lastError();
  ASSERT_TRUE(pageShows(browser, "return !!document.querySelector('.plot[data-port=\"Tavrin0.rtc:out\"] .plot-add')"));
  // Tavrin1.rtc:out joins the plot: it forwards what Tavrin0.rtc:out sends.
  const std::string plot = "state.plots.get('Tavrin0.rtc:out')";
  browser.run("const s = document.querySelector('.plot .plot-add'); " + plot + ".ports.length;"
              "fillAddChoice(" + plot + ", s); s.value = 'Tavrin1.rtc:out'; return true");
  ASSERT_TRUE(browser.clickWhenReady(".plot .plot-add-button", std::chrono::seconds(10))) << browser.lastError();
  ASSERT_EQ(browser.run("return " + plot + " === state.plots.get('Tavrin1.rtc:out') && " + plot + ".ports.join()"),
            "Tavrin0.rtc:out,Tavrin1.rtc:out");

  // Samples stamped a day after the epoch's first million seconds, one a
  // stamp second apart: the x values are those stamps, not arrival times.
  {
    std::ofstream lines(m_dir.file("stamped.txt"));
    for (int i = 0; i < 400; ++i) lines << (1000000 + i) << ".0 " << i * 10 << "\n";
  }
  startFlowctl({"inject", "Tavrin0.rtc:in", "--from", m_dir.file("stamped.txt"), "--rate", "20"}, "stamped");
  EXPECT_TRUE(pageShows(browser, "const p = " + plot + ";"
      "return p.series.join() === 'Tavrin0.rtc:out data,Tavrin1.rtc:out data' && p.data[0].length >= 25"
      " && p.data[1].filter(v => v != null).length >= 5 && p.data[2].filter(v => v != null).length >= 5"))
      << browser.run("return JSON.stringify(" + plot + ".series) + JSON.stringify(" + plot + ".data)");
  m_processes.back().kill();
  const nlohmann::json shown = browser.run("redraw(" + plot + "); return " + plot + ".data");
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t i = 0; i < shown[0].size(); ++i) {
    const double x = shown[0][i].get<double>();
    EXPECT_TRUE(x >= 1000000 && x < 1000400 && x == static_cast<long>(x)) << x;
    for (int column = 1; column <= 2; ++column)
      if (!shown[column][i].is_null()) EXPECT_EQ(shown[column][i].get<double>(), (x - 1000000) * 10) << x;
  }

  // What it shows, as CSV: a row a time, a column a series.
  const std::string csv = browser.run("return plotCsv(" + plot + ")").get<std::string>();
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "tm,Tavrin0.rtc:out data,Tavrin1.rtc:out data");
  EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), shown[0].size() + 1);
  const std::string second = csv.substr(csv.find('\n') + 1, csv.find('\n', csv.find('\n') + 1) - csv.find('\n') - 1);
  EXPECT_EQ(second.substr(0, second.find(',')), std::to_string(shown[0][0].get<long>()) + ".000000") << csv;

  // A window of 10 s keeps the last ten stamp seconds.
  browser.run("const w = document.querySelector('.plot .plot-window'); w.value = '10';"
              "w.dispatchEvent(new Event('change')); return true");
  const nlohmann::json windowed = browser.run("return " + plot + ".data[0]");
  ASSERT_FALSE(windowed.empty());
  EXPECT_LT(windowed.back().get<double>() - windowed.front().get<double>(), 10);
  EXPECT_LT(windowed.size(), shown[0].size());

  // The arrival time instead: the x values are this machine's clock.
  browser.run("const a = document.querySelector('.plot .plot-axis'); a.value = 'arrival';"
              "a.dispatchEvent(new Event('change')); return true");
  EXPECT_EQ(browser.run("const x = " + plot + ".data[0]; return x.length > 0 && x.every(t => Math.abs(t - Date.now() / 1000) < 120)"),
            true);
  EXPECT_EQ(browser.run("return plotCsv(" + plot + ").startsWith('arrival,')"), true);
  browser.run("const a = document.querySelector('.plot .plot-axis'); a.value = 'stamp';"
              "a.dispatchEvent(new Event('change')); return true");
  keepScreenshot(browser, "-plots");

  // A minute's window at 30 samples a second holds 1,800 points.
  EXPECT_EQ(browser.run("const p = " + plot + "; p.xAxis = 'stamp'; p.window = 60; const now = Date.now() / 1000;"
                        "const many = []; for (let i = 0; i < 1800; ++i)"
                        "  many.push({ t: now, v: { tm: { sec: 2000000 + Math.floor(i / 30), nsec: (i % 30) * 33333333 }, data: i } });"
                        "addSamples(p, many, 'Tavrin0.rtc:out'); redraw(p); return p.data[0].length"),
            1800);
  expectNoConsoleErrors(browser);
}

}  // namespace
