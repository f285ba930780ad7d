// Parameters and timers across processes: start values refused with one
// line and status 2 (nothing registered), start values taken from
// --params-file and --param, a value set from outside reaching the
// component's data path, and the tools that list, read, set, dump and
// apply them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include <Parameters.hh>

#include "FlowctlFixture.h"
#include "middleware/base/NVUtil.h"

namespace {

using flowctltest::linesOf;

// Adds to the flowctl fixture what these tests share: starting a component and waiting for its
// name, running a program to its end, writing input files into the test's directory m_dir, and
// reading parameter values straight from a component's profile. The last goes past flowctl, so the
// tools' output can be checked against a second source.
class ParameterProcessTest : public FlowctlFixture {
 protected:
  // Starts `program` (from the build's programs) against the private naming
  // service and waits until `name` answers.
  proc::Process& startProgram(const std::string& program, const std::string& name,
                              const std::vector<std::string>& extra = {}) {
    // Static, so the number goes on rising over all tests of the binary. A program started twice
    // in one test, as for a restart, gets separate output files, for example SettingsComp-1.out
    // and SettingsComp-2.out.
    static int started = 0;
    const std::string tag = program + "-" + std::to_string(++started);
    std::vector<std::string> argv{proc::binDir() + "/" + program, "--naming", m_naming.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The process is kept in m_components and the caller only borrows it through the returned
    // reference.
    m_components.emplace_back(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    proc::Process& p = m_components.back();
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and so can't be used in
    // a function that returns a reference. A start that failed is therefore recorded and the test
    // goes on.
    EXPECT_TRUE(waitUntilBound(name)) << name << " did not come up: " << p.err();
    return p;
  }

  // Returns the exit status and both outputs once the program has ended, so it suits starts that
  // are expected to be refused; a component that came up would go on serving. Use startProgram for
  // those.
  proc::RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{proc::binDir() + "/" + program, "--naming", m_naming.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, m_dir);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = m_dir.file(name);
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // another process is given the path. Writing the same name again replaces the old contents.
    std::ofstream(path) << text;
    return path;
  }

  // The parameters as the component's profile lists them: name -> value.
  std::map<std::string, std::string> profileValues(const std::string& name) {
    CORBA::Object_var obj = ns().resolve(name);
    RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
    RTC::ComponentProfile_var profile = rtc->get_component_profile();
    std::map<std::string, std::string> out;
    const CORBA::Long at = NVUtil::find_index(profile->properties, "parameters");
    // With no such property, or one of another type, the map comes back empty. A caller using at()
    // then gets an exception, one using [] an empty string.
    if (at < 0) return out;
    // The extraction below only lends this pointer: the list belongs to the Any inside the
    // profile, so it must not be freed and is valid only as long as the profile is.
    const TavrinConf::ParameterInfoList* list = nullptr;
    if (!(profile->properties[at].value >>= list)) return out;
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      out[static_cast<const char*>((*list)[i].name)] = static_cast<const char*>((*list)[i].value);
    return out;
  }
};

// Each start value that does not fit ends the start with one line naming
// parameter, value and reason, status 2, before the component is bound.
TEST_F(ParameterProcessTest, AStartValueThatDoesNotFitIsOneLineAndStatusTwo) {
  const std::string badValue = writeFile("bad-value.yaml", "mode: fast\ncount: 12\n");
  // A nested key is reported by its dotted name, device.paht, and the suggestion is dotted too.
  const std::string unknown = writeFile("unknown.yaml", "device:\n  paht: /dev/tty\n");
  const std::string section = writeFile("section.yaml", "calibration:\n  - [1, bad]\n");
  const std::string notMap = writeFile("not-a-map.yaml", "- gain\n");
  const std::string hostFile = writeFile("host.yaml", "Doubler0:\n  gain: x\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    // What follows the program's name and ": error: " on standard error.
    std::string line;
  };
  // The cases go through each kind of refusal for SettingsComp, by option and then by file, and
  // after that through the other programs. The host's cases put the instance name before the
  // parameter, and one names an instance that the process doesn't have.
  const std::vector<Case> cases{
      {"SettingsComp", {"--param", "count=11"}, "--param count=11: count must be at most 10, not 11"},
      {"SettingsComp", {"--param", "gain=abc"}, "--param gain=abc: gain takes a double, not 'abc'"},
      {"SettingsComp", {"--param", "gain=0"},
       "--param gain=0: gain refused 0: a gain of 0 mutes the output"},
      {"SettingsComp", {"--param", "mode=quick"},
       "--param mode=quick: mode must be one of slow, fast, not 'quick'"},
      {"SettingsComp", {"--param", "enabled=2"}, "--param enabled=2: enabled takes true or false, not '2'"},
      {"SettingsComp", {"--param", "offsets=[1, 200]"},
       "--param offsets=[1, 200]: offsets must be at most 100, not [1, 200]"},
      {"SettingsComp", {"--param", "gian=2"},
       "--param gian=2: Settings0 has no parameter gian (did you mean gain?)"},
      {"SettingsComp", {"--param", "gain"}, "--param gain: expected NAME=VALUE"},
      {"SettingsComp", {"--params-file", badValue},
       "--params-file " + badValue + ": line 2: count must be at most 10, not 12"},
      {"SettingsComp", {"--params-file", unknown},
       "--params-file " + unknown + ": line 2: Settings0 has no parameter device.paht (did you mean device.path?)"},
      {"SettingsComp", {"--params-file", section},
       "--params-file " + section + ": line 1: calibration: the table holds 'bad'"},
      {"SettingsComp", {"--params-file", notMap},
       "--params-file " + notMap + ": line 1: a map of parameter names to values expected"},
      {"SettingsComp", {"--params-file", m_dir.file("missing.yaml")},
       "--params-file " + m_dir.file("missing.yaml") + ": cannot be read"},
      {"DoublerComp", {"--param", "gain=fast"}, "--param gain=fast: gain takes a double, not 'fast'"},
      {"TavrinComp", {"--param", "gain=2"}, "--param gain=2: Tavrin0 has no parameter gain"},
      {"tavrin-host", {"--module", "Doubler", "--param", "Doubler0.gain=x"},
       "--param Doubler0.gain=x: gain takes a double, not 'x'"},
      {"tavrin-host", {"--module", "Doubler", "--param", "Dubler0.gain=3"},
       "--param Dubler0.gain=3: no component of this process is named Dubler0 (it has Doubler0)"},
      {"tavrin-host", {"--module", "Doubler", "--params-file", hostFile},
       "--params-file " + hostFile + ": line 2: gain takes a double, not 'x'"},
  };
  for (const Case& c : cases) {
    // The last argument is the one that is refused, so it is enough to identify the case.
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    const proc::RunResult r = runProgram(c.program, c.args);
    EXPECT_EQ(r.code, 2);
    // Compares the whole of standard error, so a second line or a missing line end fails as well.
    EXPECT_EQ(r.err, std::string(c.program) + ": error: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
  // None of them left a name behind (the host's refusal of an unknown
  // instance comes once its components were made, and unbinds them).
  for (const char* name : {"Settings0.rtc", "Doubler0.rtc", "Tavrin0.rtc"})
    EXPECT_THROW(ns().resolve(name), RTC::NamingError) << name;
}

TEST_F(ParameterProcessTest, StartValuesComeFromTheFileThenTheCommandLine) {
  // Leaves out enabled and count on purpose: the first comes from the command line alone and the
  // second keeps its default. Only gain is given in both places, as 4 here and 5 on the command
  // line.
  const std::string file = writeFile("start.yaml",
                                     "gain: 4\n"
                                     "mode: fast\n"
                                     "device:\n"
                                     "  path: /dev/ttyUSB0\n"
                                     "offsets: [3, 4.5]\n"
                                     "calibration:\n"
                                     "  - [1, 2]\n");
  startProgram("SettingsComp", "Settings0.rtc",
               {"--params-file", file, "--param", "gain=5", "--param", "enabled=false"});
  // The profile carries values as text, so the list is compared as the string "[3, 4.5]".
  const auto values = profileValues("Settings0.rtc");
  EXPECT_EQ(values.at("gain"), "5");  // the command line wins
  EXPECT_EQ(values.at("mode"), "fast");
  EXPECT_EQ(values.at("device.path"), "/dev/ttyUSB0");
  EXPECT_EQ(values.at("offsets"), "[3, 4.5]");
  EXPECT_EQ(values.at("enabled"), "false");
  EXPECT_EQ(values.at("count"), "3");  // the default

  // Two instances of one module: the prefix Doubler1 sends the 3 to the second only, and the first
  // keeps its default of 2.
  startProgram("tavrin-host", "Doubler0.rtc",
               {"--module", "Doubler", "--create", "Doubler", "--create", "Doubler", "--param",
                "Doubler1.gain=3"});
  // startProgram waited for the first instance's name only; the second may be bound a little
  // later.
  ASSERT_TRUE(waitUntilBound("Doubler1.rtc"));
  EXPECT_EQ(profileValues("Doubler0.rtc").at("gain"), "2");
  EXPECT_EQ(profileValues("Doubler1.rtc").at("gain"), "3");
}

// A host's file keyed by instance name gives each component its own start
// values, and every key found its component.
TEST_F(ParameterProcessTest, AHostsFileGivesEachInstanceItsOwnValues) {
  // Neither value is the default 2, so a key that found no component, or the wrong one, would show
  // in the comparisons below.
  const std::string file = writeFile("host-start.yaml",
                                     "Doubler0:\n"
                                     "  gain: 4\n"
                                     "Doubler1:\n"
                                     "  gain: 5\n");
  startProgram("tavrin-host", "Doubler0.rtc",
               {"--module", "Doubler", "--create", "Doubler", "--create", "Doubler",
                "--params-file", file});
  // The wait inside startProgram covered Doubler0 only.
  ASSERT_TRUE(waitUntilBound("Doubler1.rtc"));
  EXPECT_EQ(profileValues("Doubler0.rtc").at("gain"), "4");
  EXPECT_EQ(profileValues("Doubler1.rtc").at("gain"), "5");
}

// A value through `flowctl param set`: taken (0), refused by bounds or by
// the component (1), not of the type (2), unknown (1); the component keeps
// its old value after each refusal.
TEST_F(ParameterProcessTest, ParamSetTakesOrRefusesWithTheComponentsLineAndStatus) {
  startProgram("SettingsComp", "Settings0.rtc");
  struct Case {
    const char* name;
    const char* value;
    int code;
    std::string err;
    const char* after;  // `param get` afterwards
  };
  // The order matters, because a single component takes all the cases in turn: gain is set to 2.5
  // first, and the two refusals after it expect to find that 2.5 still there. The list checked
  // after the loop also rests on what these cases leave behind.
  const std::vector<Case> cases{
      {"gain", "2.5", 0, "", "2.5"},
      {"gain", "abc", 2, "flowctl: Settings0.rtc: gain takes a double, not 'abc'", "2.5"},
      {"gain", "0", 1, "flowctl: Settings0.rtc: gain refused 0: a gain of 0 mutes the output", "2.5"},
      {"count", "11", 1, "flowctl: Settings0.rtc: count must be at most 10, not 11", "3"},
      {"count", "4.5", 2, "flowctl: Settings0.rtc: count takes an integer, not '4.5'", "3"},
      {"mode", "quick", 1, "flowctl: Settings0.rtc: mode must be one of slow, fast, not 'quick'", "slow"},
      {"mode", "fast", 0, "", "fast"},
      {"enabled", "False", 0, "", "false"},
      {"offsets", "[7, 8.25]", 0, "", "[7, 8.25]"},
      {"offsets", "[7, 800]", 1, "flowctl: Settings0.rtc: offsets must be at most 100, not [7, 800]",
       "[7, 8.25]"},
      {"device.path", "/dev/ttyACM0", 0, "", "/dev/ttyACM0"},
      {"gian", "1", 1, "flowctl: Settings0.rtc has no parameter gian (did you mean gain?)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    const proc::RunResult r = flowctl({"param", "set", "Settings0.rtc", c.name, c.value});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + "\n");
    EXPECT_EQ(r.out, "");
    // The unknown parameter has no value that could be read back.
    if (c.after == nullptr) continue;
    const proc::RunResult got = flowctl({"param", "get", "Settings0.rtc", c.name});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, std::string(c.after) + "\n");
  }
  const proc::RunResult list = flowctl({"param", "list", "Settings0.rtc", "--format", "json"});
  ASSERT_EQ(list.code, 0) << list.err;
  const auto json = nlohmann::json::parse(list.out);
  // Fatal, because indexing a constant JSON array past its end is undefined behaviour.
  ASSERT_EQ(json.size(), 7u);
  // Entries are picked by position, so the order of the list is checked too: count is at 1, with
  // gain, mode and offsets after it. Adding or moving a parameter of SettingsComp means changing
  // these indices.
  EXPECT_EQ(json[1]["name"], "count");
  EXPECT_EQ(json[1]["value"], 3);
  EXPECT_EQ(json[1]["minimum"], 0);
  EXPECT_EQ(json[1]["maximum"], 10);
  // The current value and the default are separate entries: 2.5 was set by the first case above,
  // and 1.5 is what the component started with.
  EXPECT_EQ(json[2]["value"], 2.5);
  EXPECT_EQ(json[2]["default"], 1.5);
  EXPECT_EQ(json[2]["description"], "a factor");
  EXPECT_EQ(json[3]["allowed"], nlohmann::json::array({"slow", "fast"}));
  EXPECT_EQ(json[4]["value"], nlohmann::json::array({7, 8.25}));
  // The comparison with 3 above would also accept 3.0, since the JSON library compares numbers
  // across types; this makes sure that count is written as an integer.
  EXPECT_TRUE(json[1]["value"].is_number_integer());
}

// The doubler's output follows its gain from the next sample on.
TEST_F(ParameterProcessTest, AValueSetFromOutsideReachesTheDataPathAtTheNextSample) {
  startProgram("DoublerComp", "Doubler0.rtc");
  // Started before anything is injected, and the wait below holds the test until it is connected,
  // so that the first sample has a receiver.
  proc::Process& echo = startFlowctl(
      {"echo", "Doubler0.rtc:out", "--format", "json", "--subscription", "flush"}, "echo");
  // echo is subscribed once the out-port has a connection.
  ASSERT_TRUE(proc::waitUntil([&] {
    RTC::PortService_var out = port("Doubler0.rtc", "out");
    RTC::PortProfile_var profile = out->get_port_profile();
    return profile->connector_profiles.length() > 0;
  })) << echo.err();
  // Parses everything that echo has printed so far on each call, so the waits below can poll it
  // until the expected number of samples is there.
  auto data = [&] {
    std::vector<double> values;
    for (const std::string& line : linesOf(echo.out()))
      values.push_back(nlohmann::json::parse(line)["data"].get<double>());
    return values;
  };
  // Handled with the default gain of 2: 1.5 * 2 = 3.0.
  ASSERT_EQ(flowctl({"inject", "Doubler0.rtc:in", "{\"data\": 1.5}"}).code, 0);
  // The first result must have arrived before the gain changes, or that sample might be multiplied
  // by the new value.
  ASSERT_TRUE(proc::waitUntil([&] { return data().size() == 1; })) << echo.err();
  ASSERT_EQ(flowctl({"param", "set", "Doubler0.rtc", "gain", "-3"}).code, 0);
  // The same input again, now with the gain of -3: 1.5 * -3 = -4.5.
  ASSERT_EQ(flowctl({"inject", "Doubler0.rtc:in", "{\"data\": 1.5}"}).code, 0);
  ASSERT_TRUE(proc::waitUntil([&] { return data().size() == 2; })) << echo.err();
  // Exact comparison of doubles is fine here, because 1.5, 3.0 and -4.5 are all represented
  // exactly in binary.
  EXPECT_EQ(data(), (std::vector<double>{3.0, -4.5}));
}

// What dump prints starts another component with the same values.
TEST_F(ParameterProcessTest, DumpReadsBackThroughParamsFile) {
  startProgram("SettingsComp", "Settings0.rtc");
  // Values that are easily damaged on the way through a text file: a fraction with no exact binary
  // form, an empty list, and a string whose quotes, colon and # would mean something else in YAML
  // if they were not quoted. The count of 10 sits on its upper bound, which is allowed.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"gain", "0.1"}, {"mode", "fast"}, {"enabled", "false"}, {"offsets", "[]"},
           {"device.path", "a \"quoted\": text # not a comment"}, {"count", "10"}})
    ASSERT_EQ(flowctl({"param", "set", "Settings0.rtc", name, value}).code, 0) << name;
  const proc::RunResult dump = flowctl({"param", "dump", "Settings0.rtc"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  const std::string file = writeFile("dump.yaml", dump.out);
  // A second process of the same program needs a name of its own, as both are bound in one naming
  // service.
  startProgram("SettingsComp", "Copy0.rtc", {"--instance-name", "Copy0", "--params-file", file});
  const proc::RunResult first = flowctl({"param", "list", "Settings0.rtc", "--format", "json"});
  const proc::RunResult second = flowctl({"param", "list", "Copy0.rtc", "--format", "json"});
  ASSERT_EQ(second.code, 0) << second.err;
  // Compares the parsed lists, so layout doesn't matter but each listed field of each parameter
  // does, including those that were never set, such as calibration.
  EXPECT_EQ(nlohmann::json::parse(second.out), nlohmann::json::parse(first.out)) << dump.out;
  // Checks the string against the text that was set, as two equal lists alone would not show that
  // it is the right one.
  EXPECT_EQ(profileValues("Copy0.rtc").at("device.path"), "a \"quoted\": text # not a comment");
}

// apply sets what differs, keeps what is equal as it takes effect, and
// with --watch sets the values again on a component that restarted.
TEST_F(ParameterProcessTest, ApplySetsParametersAndWatchRestoresThemAfterARestart) {
  // The count of 3 is already the component's default, so the first apply has to report it as kept
  // while it sets the other two.
  const std::string file = writeFile("system.yaml",
                                     "components:\n"
                                     "  Settings0.rtc:\n"
                                     "    params:\n"
                                     "      gain: 4\n"
                                     "      count: 3\n"
                                     "      device:\n"
                                     "        path: /dev/ttyS1\n");
  // A pointer and not a reference, because it is pointed at the new process after the restart.
  proc::Process* settings = &startProgram("SettingsComp", "Settings0.rtc");
  const proc::RunResult first = flowctl({"apply", file});
  EXPECT_EQ(first.code, 0) << first.err;
  // One line for each parameter, in the order of the file, with the nested path under its dotted
  // name.
  EXPECT_EQ(linesOf(first.out), (std::vector<std::string>{"set Settings0.rtc gain 4",
                                                          "keep Settings0.rtc count 3",
                                                          "set Settings0.rtc device.path /dev/ttyS1"}));
  // Gives the same number in another spelling: the next apply must compare 4.0 with the file's 4
  // by value and keep it.
  ASSERT_EQ(flowctl({"param", "set", "Settings0.rtc", "gain", "4.0"}).code, 0);
  const proc::RunResult again = flowctl({"apply", file});
  EXPECT_EQ(linesOf(again.out), (std::vector<std::string>{"keep Settings0.rtc gain 4",
                                                          "keep Settings0.rtc count 3",
                                                          "keep Settings0.rtc device.path /dev/ttyS1"}));

  // All values match the file at this point, so watching has nothing to set until the component is
  // replaced.
  proc::Process& watch = startFlowctl({"apply", file, "--watch", "--interval", "100"}, "watch");
  // SIGKILL can't be caught, so the component ends like a crash, with no chance to clean up after
  // itself.
  settings->signal(SIGKILL);
  // Waits until the old process is gone before another is started under the same name.
  settings->wait();
  settings = &startProgram("SettingsComp", "Settings0.rtc");
  // The new process starts with its defaults, so a gain of 4 can only have come from the watcher.
  // Using [] here gives an empty string for a missing entry, and the polling simply goes on.
  ASSERT_TRUE(proc::waitUntil([&] { return profileValues("Settings0.rtc")["gain"] == "4"; }))
      << watch.out() << watch.err();
  EXPECT_EQ(profileValues("Settings0.rtc")["device.path"], "/dev/ttyS1");
  // Exactly one line: none from before the restart, when the value was kept, and no repetition at
  // the later intervals.
  EXPECT_EQ(proc::countLines(watch.out(), "set Settings0.rtc gain 4"), 1u) << watch.out();
}

// What the component refuses, and what the file gets wrong, named by
// file, line and column.
TEST_F(ParameterProcessTest, ASystemFileValueThatDoesNotFitIsOneLineWithItsPlace) {
  startProgram("SettingsComp", "Settings0.rtc");
  struct Case {
    const char* params;
    int code;
    std::string err;
  };
  // The place 4:7 follows from the file built below: three lines come before the parameter, and
  // its six spaces of indentation put the key in column 7. A misspelt name gives status 2 here, as
  // a mistake in the file, while `param set` answers it with 1.
  const std::vector<Case> cases{
      {"gain: abc", 2, ":4:7: Settings0.rtc: gain takes a double, not 'abc'"},
      {"gian: 2", 2, ":4:7: Settings0.rtc has no parameter gian (did you mean gain?)"},
      {"count: 11", 1, ":4:7: Settings0.rtc: count must be at most 10, not 11"},
      {"gain: 0", 1, ":4:7: Settings0.rtc: gain refused 0: a gain of 0 mutes the output"},
      {"offsets: [1, x]", 2, ":4:7: Settings0.rtc: offsets takes a list of numbers, not '[1, x]'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Each case overwrites the same file, so the path in the expected message stays the same.
    const std::string file =
        writeFile("bad.yaml", std::string("components:\n  Settings0.rtc:\n    params:\n      ") +
                                  c.params + "\n");
    const proc::RunResult r = flowctl({"apply", file});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, "flowctl: " + file + c.err + "\n");
  }
  // The misspelt key is on the third line behind four spaces, hence 3:5. It is reported as an
  // error and not passed over, which would leave the parameters silently unset.
  const std::string malformed = writeFile("malformed.yaml", "components:\n  Settings0.rtc:\n    parms: {}\n");
  const proc::RunResult r = flowctl({"apply", malformed});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "flowctl: " + malformed + ":3:5: unknown key 'parms' in component Settings0.rtc\n");
}

// up passes a process's params to it as --param.
TEST_F(ParameterProcessTest, UpStartsAProcessWithItsParams) {
  // The command itself holds no --param, so mode and offsets can reach the component only through
  // the params section.
  const std::string file = writeFile("up.yaml",
                                     "processes:\n"
                                     "  - name: settings\n"
                                     "    command: [" + proc::binDir() + "/SettingsComp, --naming, " +
                                         m_naming.address() + "]\n"
                                     "    params:\n"
                                     "      mode: fast\n"
                                     "      offsets: [9, 10]\n");
  const proc::RunResult up = flowctl({"up", file});
  ASSERT_EQ(up.code, 0) << up.err;
  // Kept in a variable and not asserted at once: a fatal failure here would leave the test before
  // `down` and the process would go on running.
  const bool bound = waitUntilBound("Settings0.rtc");
  std::map<std::string, std::string> values;
  // Read while the process is still up, since the profile comes from the component itself.
  if (bound) values = profileValues("Settings0.rtc");
  EXPECT_EQ(flowctl({"down", file}).code, 0);
  // From here on the process is down, so the test may end early.
  ASSERT_TRUE(bound);
  EXPECT_EQ(values["mode"], "fast");
  EXPECT_EQ(values["offsets"], "[9, 10]");
}

// Setting needs the configure permission; listing and reading any valid
// certificate.
TEST_F(ParameterProcessTest, UnderSecuritySettingNeedsTheConfigurePermission) {
  const std::string ks = m_dir.file("keys");
  // Runs `flowctl keys` without a naming service, since it works on the key directory only.
  auto keys = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {proc::binDir() + "/flowctl", "keys"});
    return proc::run(args, m_dir);
  };
  ASSERT_EQ(keys({"init", ks}).code, 0);
  // The reader has three permissions but not configure, and the operator has configure alone.
  // Together they show that this one permission decides about setting.
  for (const auto& [name, allow] : std::vector<std::pair<std::string, std::string>>{
           {"comp", "data,connect,serve"}, {"reader", "data,connect,lifecycle"},
           {"operator", "configure"}, {"admin", "all"}})
    ASSERT_EQ(keys({"issue", ks, name, "--allow", allow}).code, 0) << name;
  const std::string iorFile = m_dir.file("settings.ior");
  // Started without a naming service: the component writes its object reference to a file, and the
  // commands below address it by that text instead of a name.
  m_components.emplace_back(std::vector<std::string>{proc::binDir() + "/SettingsComp", "--no-naming",
                                                     "--ior-file", iorFile, "--security", ks,
                                                     "--identity", "comp"},
                            m_dir.file("secure.out"), m_dir.file("secure.err"));
  // Waits for some length, so that an empty file isn't taken for a reference.
  ASSERT_TRUE(proc::waitUntil([&] { return proc::readFile(iorFile).size() > 10; }))
      << m_components.back().err();
  std::string ior = proc::readFile(iorFile);
  // Cuts the line end, so that the reference can be passed as one clean argument. For a text of
  // line ends only, find_last_not_of gives npos, npos + 1 wraps to 0, and everything is erased.
  ior.erase(ior.find_last_not_of("\n") + 1);
  auto as = [&](const std::string& identity, std::vector<std::string> args) {
    args.insert(args.begin(), {proc::binDir() + "/flowctl", "--security", ks, "--identity", identity});
    return proc::run(args, m_dir);
  };
  const proc::RunResult refused = as("reader", {"param", "set", ior, "gain", "3"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("identity 'reader' lacks the permission (NO_PERMISSION)"), std::string::npos)
      << refused.err;
  // The value is still the default 1.5, so the refused call changed nothing, and reading works
  // without the configure permission.
  const proc::RunResult read = as("reader", {"param", "get", ior, "gain"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "1.5\n");
  EXPECT_EQ(as("reader", {"param", "list", ior}).code, 0);
  // One identity has the permission by name, the other through "all".
  for (const char* identity : {"operator", "admin"}) {
    SCOPED_TRACE(identity);
    const proc::RunResult set = as(identity, {"param", "set", ior, "gain", "3"});
    EXPECT_EQ(set.code, 0) << set.err;
  }
  // Reads the new value as the reader, who could not have set it.
  EXPECT_EQ(as("reader", {"param", "get", ior, "gain"}).out, "3\n");
  // The refusal is also recorded on the component's side, with the operation, the identity and the
  // permission it lacked.
  EXPECT_NE(m_components.back().err().find(
                "refused 'set_parameter' from identity 'reader': it needs the configure permission"),
            std::string::npos)
      << m_components.back().err();
}

// The example ticker: about rate_hz ticks a second, counted by its timer
// in the profile, within a generous bound; a new rate through the parameter.
TEST_F(ParameterProcessTest, TheTickersTimerRunsAtRateHzAndFollowsItsChange) {
  startProgram("RateTickerComp", "RateTicker0.rtc", {"--param", "rate_hz=20"});
  // Fetches a fresh profile on each call and returns the tick count of the only timer. With no
  // timer list, or a number of timers other than one, it returns -1; two such results differ by 0,
  // which fails the lower bounds below.
  auto ticks = [&] {
    CORBA::Object_var obj = ns().resolve("RateTicker0.rtc");
    RTC::ComponentProfile_var profile = RTC::RTObject::_narrow(obj)->get_component_profile();
    const TavrinConf::TimerInfoList* timers = nullptr;
    const CORBA::Long at = NVUtil::find_index(profile->properties, "timers");
    // The -1.0 is a double to match the cast below, since all returns of a lambda without a
    // declared type must agree.
    if (at < 0 || !(profile->properties[at].value >>= timers) || timers->length() != 1) return -1.0;
    return static_cast<double>((*timers)[0].ticks);
  };
  auto overOneSecond = [&] {
    const double before = ticks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Divides by the time that really passed, because a sleep may last longer than asked: 21 ticks
    // in 1.05 s still make 20 a second.
    return (ticks() - before) / seconds;
  };
  const double at20 = overOneSecond();
  // Half to double the set rate, to allow for a busy machine.
  EXPECT_GE(at20, 10);
  EXPECT_LE(at20, 40);
  ASSERT_EQ(flowctl({"param", "set", "RateTicker0.rtc", "rate_hz", "100"}).code, 0);
  const double at100 = overOneSecond();
  // The same factor of two around 100. This range starts at 50, above the 40 allowed before, so a
  // timer that had kept its old rate can't pass both checks.
  EXPECT_GE(at100, 50);
  EXPECT_LE(at100, 200);
  const proc::RunResult show = flowctl({"show", "RateTicker0.rtc"});
  // The period follows the new rate: 1 / 100 Hz = 0.01 s.
  EXPECT_NE(show.out.find("timer0: every 0.01 s: "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("rate from rate_hz"), std::string::npos) << show.out;
}

}  // namespace
