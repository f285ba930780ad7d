// Parameters and timers across processes: start values refused with one
// line and status 2 (nothing registered), start values taken from
// --params-file and --param, a value set from outside reaching the
// component's data path, and the tools that list, read, set, dump and
// apply them.

#include <gtest/gtest.h>

#include <fstream>

#include <Parameters.hh>

#include "FlowctlFixture.h"
#include "middleware/base/NVUtil.h"

namespace {

using flowctltest::linesOf;

class ParameterProcessTest : public FlowctlFixture {
 protected:
  // Starts `program` (from the build's programs) against the private naming
  // service and waits until `name` answers.
  proc::Process& startProgram(const std::string& program, const std::string& name,
                              const std::vector<std::string>& extra = {}) {
    static int started = 0;
    const std::string tag = program + "-" + std::to_string(++started);
    std::vector<std::string> argv{proc::binDir() + "/" + program, "--naming", m_naming.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_components.emplace_back(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    proc::Process& p = m_components.back();
    EXPECT_TRUE(waitUntilBound(name)) << name << " did not come up: " << p.err();
    return p;
  }

  proc::RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{proc::binDir() + "/" + program, "--naming", m_naming.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, m_dir);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = m_dir.file(name);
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
    if (at < 0) return out;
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
  const std::string unknown = writeFile("unknown.yaml", "device:\n  paht: /dev/tty\n");
  const std::string section = writeFile("section.yaml", "calibration:\n  - [1, bad]\n");
  const std::string notMap = writeFile("not-a-map.yaml", "- gain\n");
  const std::string hostFile = writeFile("host.yaml", "Doubler0:\n  gain: x\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string line;
  };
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
    SCOPED_TRACE(std::string(c.program) + " " + c.args.back());
    const proc::RunResult r = runProgram(c.program, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string(c.program) + ": error: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
  // None of them left a name behind (the host's refusal of an unknown
  // instance comes once its components were made, and unbinds them).
  for (const char* name : {"Settings0.rtc", "Doubler0.rtc", "Tavrin0.rtc"})
    EXPECT_THROW(ns().resolve(name), RTC::NamingError) << name;
}

TEST_F(ParameterProcessTest, StartValuesComeFromTheFileThenTheCommandLine) {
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
  const auto values = profileValues("Settings0.rtc");
  EXPECT_EQ(values.at("gain"), "5");  // the command line wins
  EXPECT_EQ(values.at("mode"), "fast");
  EXPECT_EQ(values.at("device.path"), "/dev/ttyUSB0");
  EXPECT_EQ(values.at("offsets"), "[3, 4.5]");
  EXPECT_EQ(values.at("enabled"), "false");
  EXPECT_EQ(values.at("count"), "3");  // the default

  startProgram("tavrin-host", "Doubler0.rtc",
               {"--module", "Doubler", "--create", "Doubler", "--create", "Doubler", "--param",
                "Doubler1.gain=3"});
  ASSERT_TRUE(waitUntilBound("Doubler1.rtc"));
  EXPECT_EQ(profileValues("Doubler0.rtc").at("gain"), "2");
  EXPECT_EQ(profileValues("Doubler1.rtc").at("gain"), "3");
}

}  // namespace
