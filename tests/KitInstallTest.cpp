// The kit as a user gets it: installed into a prefix of its own (and moved
// from where it was installed, so nothing may depend on the place), the
// examples built out of the tree against it with find_package(Tavrin) (the
// custom type through tavrin_add_component's IDL argument), a component
// built with pkg-config alone, and the programs run from there: the doubler
// as a process, the kit's own module and a component on a user's IDL type
// hosted as modules in any order, echoed and injected by the installed
// flowctl. And the configure steps that refuse the system's ORB unless
// asked to take it.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"

namespace {

class KitInstallTest : public fault::ComponentTest {
 protected:
  static std::string prefix() { return s_prefix; }
  static std::string examples() { return s_examples; }

  // Installs the kit and builds the examples once for the whole suite.
  static void SetUpTestSuite() {
    // A sanitizer build's libraries need the sanitizer in every program
    // that links them; the examples are built as a user builds them.
    if (fault::kAddressSanitizer) return;
    s_dir = std::make_unique<proc::TempDir>();
    s_prefix = s_dir->file("prefix");
    s_examples = s_dir->file("examples");
    // Installed in one place and used from another: run paths, the CMake
    // package and the pkg-config file all go by where they lie.
    const std::string staging = s_dir->file("staging");
    const auto install = proc::run({"/usr/bin/cmake", "--install", TAVRIN_BUILD_DIR, "--prefix", staging},
                                   *s_dir, std::chrono::seconds(120));
    s_failure = install.code != 0 ? "install failed: " + install.err : "";
    if (!s_failure.empty()) return;
    std::error_code moved;
    std::filesystem::rename(staging, s_prefix, moved);
    if (moved) {
      s_failure = "cannot move the installed prefix: " + moved.message();
      return;
    }
    const auto configure =
        proc::run({"/usr/bin/cmake", "-S", TAVRIN_SOURCE_DIR "/examples", "-B", s_examples,
                   "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + s_prefix},
                  *s_dir, std::chrono::seconds(120));
    if (configure.code != 0) {
      s_failure = "configure failed: " + configure.out + configure.err;
      return;
    }
    const auto build = proc::run({"/usr/bin/cmake", "--build", s_examples, "-j4"}, *s_dir,
                                 std::chrono::seconds(280));
    if (build.code != 0) s_failure = "build failed: " + build.out + build.err;
  }
  static void TearDownTestSuite() { s_dir.reset(); }

  void SetUp() override {
    if (fault::kAddressSanitizer) GTEST_SKIP() << "the examples are not built with sanitizers";
    fault::ComponentTest::SetUp();
    ASSERT_EQ(s_failure, "");
  }

  proc::Process start(const std::vector<std::string>& argv, const std::string& tag) {
    std::vector<std::string> args = argv;
    args.insert(args.begin() + 1, {"--naming", m_naming.address()});
    return proc::Process(args, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  }
  proc::RunResult flowctl(std::vector<std::string> args) {
    args.insert(args.begin(), {prefix() + "/bin/flowctl", "--naming", m_naming.address()});
    return proc::run(args, m_dir);
  }
  // Echoes one sample of `port` as JSON while `value` is injected into
  // `in`; returns the echoed line.
  std::string roundTrip(const std::string& component, const std::string& value) {
    proc::Process echo = start({prefix() + "/bin/flowctl", "echo", component + ":out", "--count",
                                "1", "--format", "json", "--subscription", "flush"},
                               "echo-" + component);
    RTC::RTObject_var rtc = waitForComponent(component);
    RTC::PortService_var out = conn::findPort(rtc, "out");
    EXPECT_TRUE(proc::waitUntil([&] {
      return RTC::ConnectorProfileList_var(out->get_connector_profiles())->length() == 1;
    })) << echo.err();
    const auto inject = flowctl({"inject", component + ":in", value});
    EXPECT_EQ(inject.code, 0) << inject.err;
    EXPECT_EQ(echo.exitCode(), std::optional<int>(0)) << echo.err();
    return echo.out();
  }

  // Runs `argv` with the environment of this test less LD_LIBRARY_PATH and
  // TAVRIN_ORB_PREFIX, so that only the files' own run paths and settings count.
  proc::RunResult clean(std::vector<std::string> argv,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    argv.insert(argv.begin(), {"/usr/bin/env", "-u", "LD_LIBRARY_PATH", "-u", "TAVRIN_ORB_PREFIX"});
    return proc::run(argv, m_dir, limit);
  }

  static std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  }

  // The file that `ldd` resolves `soname` to for `file`, "" when none.
  static std::string resolved(const std::string& lddOutput, const std::string& soname) {
    std::istringstream in(lddOutput);
    std::string line;
    while (std::getline(in, line)) {
      const auto at = line.find(soname + " => ");
      if (at == std::string::npos) continue;
      std::string path = line.substr(at + soname.size() + 4);
      return path.substr(0, path.find(" ("));
    }
    return "";
  }

  static std::unique_ptr<proc::TempDir> s_dir;
  static std::string s_prefix;
  static std::string s_examples;
  static std::string s_failure;
};

std::unique_ptr<proc::TempDir> KitInstallTest::s_dir;
std::string KitInstallTest::s_prefix;
std::string KitInstallTest::s_examples;
std::string KitInstallTest::s_failure;

TEST_F(KitInstallTest, TheDoublerBuiltAgainstTheInstallDoublesWhatFlowctlInjects) {
  proc::Process comp = start({examples() + "/doubler/DoublerComp"}, "doubler");
  ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent("Doubler0.rtc")))) << comp.err();
  const auto got = nlohmann::json::parse(roundTrip("Doubler0.rtc", R"({"data": 1.5})"));
  EXPECT_EQ(got["data"], 3.0);
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(), std::optional<int>(0)) << comp.err();
}

TEST_F(KitInstallTest, TheInstalledHostRunsAUserTypeModuleBesideTheKitsOwn) {
  // Tavrin comes with the kit and needs no path; Calibrator is the user's.
  proc::Process host = start({prefix() + "/bin/tavrin-host", "--module-path",
                              examples() + "/custom_type", "--module", "Calibrator", "--module",
                              "Tavrin"},
                             "host");
  ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent("Calibrator0.rtc")))) << host.err();
  ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent("Tavrin0.rtc")))) << host.err();
  const auto got = nlohmann::json::parse(
      roundTrip("Calibrator0.rtc", R"({"celsius": 20.25, "place": "lab 3"})"));
  EXPECT_EQ(got["celsius"], 20.75);
  EXPECT_EQ(got["place"], "lab 3");

  // A value of another type is refused, naming the field and the type.
  const auto bad = flowctl({"inject", "Calibrator0.rtc:in", R"({"data": 1})"});
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.err.find("data"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("Reading"), std::string::npos) << bad.err;
  host.signal(SIGTERM);
  EXPECT_EQ(host.exitCode(), std::optional<int>(0)) << host.err();
}

// Every installed program, library and module, looked at alone: the loader
// finds each library it needs from the file's own run path (whatever else a
// process has loaded first), and the ORB from the patched prefix. The
// naming guard is the exception that runs inside Debian's omniNames, on
// Debian's ORB.
TEST_F(KitInstallTest, EveryInstalledFileFindsItsLibrariesFromItsOwnRunPath) {
  std::vector<std::string> files;
  for (const char* dir : {"bin", "lib", "lib/tavrin"}) {
    for (const auto& entry : std::filesystem::directory_iterator(prefix() + "/" + dir)) {
      const std::string name = entry.path().filename();
      if (!entry.is_regular_file()) continue;
      if (std::string(dir) != "bin" && name.find(".so") == std::string::npos) continue;
      files.push_back(entry.path());
    }
  }
  for (const char* expected : {"bin/TavrinComp", "bin/tavrin-host", "bin/flowctl", "lib/libtavrin_dataport.so",
                               "lib/libtavrin_middleware.so", "lib/libtavrin_idl.so", "lib/tavrin/libTavrin.so"})
    EXPECT_NE(std::find(files.begin(), files.end(), prefix() + "/" + expected), files.end()) << expected;
  for (const std::string& file : files) {
    const auto ldd = clean({"/usr/bin/ldd", file});
    ASSERT_EQ(ldd.code, 0) << file << ": " << ldd.err;
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << file << ":\n" << ldd.out;
    if (file.find("naming_guard") != std::string::npos) continue;
    const std::string orb = resolved(ldd.out, "libomniORB4.so.2");
    ASSERT_NE(orb, "") << file << ":\n" << ldd.out;
    EXPECT_EQ(realPath(orb.substr(0, orb.rfind('/'))), realPath(TAVRIN_ORB_LIBDIR)) << file << ":\n" << ldd.out;
  }
}

// The installed Python module, from the moved prefix with the one folder
// the README names on PYTHONPATH: it finds the kit's libraries and the ORB
// from its own run path and carries the kit's sample types.
TEST_F(KitInstallTest, TheInstalledPythonModuleImportsFromThePrefix) {
  const auto imported = clean({"/usr/bin/env", "PYTHONPATH=" + prefix() + "/lib/python3/dist-packages",
                               "/usr/bin/python3", "-c",
                               "import tavrin; print(tavrin.__file__); print(tavrin.types())"});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(imported.out.rfind(prefix() + "/lib/python3/dist-packages/tavrin.", 0), 0u) << imported.out;
  EXPECT_NE(imported.out.find("'RTC::TimedPose2D'"), std::string::npos) << imported.out;
}

// A type of the user's own IDL for Python components, built out of the tree
// against the installed kit with its tavrin_add_python_types (the examples'
// lab_types, on the custom type's Lab.idl).
TEST_F(KitInstallTest, AUsersTypeModuleBuiltAgainstTheInstalledKitIsCarried) {
  const auto imported = clean(
      {"/usr/bin/env",
       "PYTHONPATH=" + prefix() + "/lib/python3/dist-packages:" + examples() + "/python",
       "/usr/bin/python3", "-c",
       "import tavrin, lab_types; print(tavrin.types()); print(lab_types.Reading(celsius=2.5))"});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_NE(imported.out.find("'Lab::Reading'"), std::string::npos) << imported.out;
  EXPECT_NE(imported.out.find("Reading(tm=Time(sec=0, nsec=0), celsius=2.5, place='')"),
            std::string::npos)
      << imported.out;
}

// The installed host with the kit's own module alone, first and last: each
// order comes up with every component and ends cleanly.
TEST_F(KitInstallTest, TheInstalledHostLoadsTheKitsModuleInAnyOrder) {
  const std::vector<std::vector<std::string>> orders{
      {"Tavrin"}, {"Tavrin", "Calibrator"}, {"Calibrator", "Tavrin"}};
  for (const auto& modules : orders) {
    std::vector<std::string> argv{prefix() + "/bin/tavrin-host", "--module-path", examples() + "/custom_type"};
    std::string tag = "host";
    for (const auto& m : modules) {
      argv.insert(argv.end(), {"--module", m});
      tag += "-" + m;
    }
    proc::Process host = start(argv, tag);
    for (const auto& m : modules)
      ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent(m + "0.rtc"))))
          << tag << ": " << host.err();
    if (modules.size() == 1) {
      const auto got = nlohmann::json::parse(roundTrip("Tavrin0.rtc", R"({"data": 7})"));
      EXPECT_EQ(got["data"], 7) << tag;
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.exitCode(), std::optional<int>(0)) << tag << ": " << host.err();
    // The warning of a process on an ORB without the fixes, only there.
    EXPECT_EQ(host.err().find("lacks our fixes") != std::string::npos, !TAVRIN_ORB_PATCHED)
        << tag << ": " << host.err();
  }
}

// A component built with nothing but `pkg-config --cflags --libs tavrin` and
// the installed kit's .pc file runs on the same ORB as the kit's own
// programs: the patched one, through the run path the file gives.
TEST_F(KitInstallTest, AComponentBuiltWithPkgConfigRunsOnTheKitsOrb) {
  const std::string pcPath = "PKG_CONFIG_PATH=" + prefix() + "/lib/pkgconfig";
  const auto flags = clean({"/usr/bin/env", pcPath, "pkg-config", "--cflags", "--libs", "tavrin"});
  ASSERT_EQ(flags.code, 0) << flags.err;
  EXPECT_NE(flags.out.find("-ltavrin_dataport"), std::string::npos) << flags.out;
  EXPECT_NE(flags.out.find("/include"), std::string::npos) << flags.out;
  EXPECT_NE(flags.out.find(prefix() + "/"), std::string::npos) << flags.out;
  // The ORB by its own folder, run path included, whatever PKG_CONFIG_PATH holds.
  if (TAVRIN_ORB_PATCHED)
    EXPECT_NE(flags.out.find("-Wl,-rpath," TAVRIN_ORB_LIBDIR), std::string::npos) << flags.out;

  const std::string program = m_dir.file("doubler");
  const auto build = clean({"/usr/bin/env", pcPath, "/bin/sh", "-c",
                            "exec c++ -O1 " TAVRIN_SOURCE_DIR "/examples/doubler/Doubler.cpp -o " + program +
                                " $(pkg-config --cflags --libs tavrin)"},
                           std::chrono::seconds(240));
  ASSERT_EQ(build.code, 0) << build.out << build.err;

  const auto ldd = clean({"/usr/bin/ldd", program});
  ASSERT_EQ(ldd.code, 0) << ldd.err;
  for (const char* lib : {"libomniORB4.so.2", "libomniDynamic4.so.2", "libomnithread.so.4"}) {
    const std::string at = resolved(ldd.out, lib);
    ASSERT_NE(at, "") << lib << ":\n" << ldd.out;
    EXPECT_EQ(realPath(at.substr(0, at.rfind('/'))), realPath(TAVRIN_ORB_LIBDIR)) << lib << ":\n" << ldd.out;
  }
  EXPECT_EQ(realPath(resolved(ldd.out, "libtavrin_dataport.so")), realPath(prefix() + "/lib/libtavrin_dataport.so"))
      << ldd.out;

  proc::Process comp({"/usr/bin/env", "-u", "LD_LIBRARY_PATH", program, "--naming", m_naming.address()},
                     m_dir.file("pc-doubler.out"), m_dir.file("pc-doubler.err"));
  ASSERT_FALSE(CORBA::is_nil(RTC::RTObject_var(waitForComponent("Doubler0.rtc")))) << comp.err();
  const auto got = nlohmann::json::parse(roundTrip("Doubler0.rtc", R"({"data": 2.25})"));
  EXPECT_EQ(got["data"], 4.5);
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(), std::optional<int>(0)) << comp.err();
  EXPECT_EQ(comp.err().find("lacks our fixes") != std::string::npos, !TAVRIN_ORB_PATCHED) << comp.err();
}

// Configuring without the patched ORB fails, naming what to do, unless the
// system's ORB is asked for; so does finding the installed kit.
TEST_F(KitInstallTest, ConfigureRefusesTheSystemsOrbUnlessAskedFor) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> options;
    bool succeeds;
    std::vector<std::string> said;  // in the configure output
  };
  const std::vector<std::string> project{"-DTAVRIN_BUILD_TESTS=OFF", "-DTAVRIN_BUILD_BENCH=OFF"};
  std::vector<Case> cases{
      {"project, no ORB", TAVRIN_SOURCE_DIR, {"-DTAVRIN_ORB_PREFIX=/nonexistent"}, false,
       {"/nonexistent holds no patched ORB", "scripts/orb/build-orb", "-DTAVRIN_STOCK_ORB=ON"}},
      {"project, system ORB asked for", TAVRIN_SOURCE_DIR,
       {"-DTAVRIN_ORB_PREFIX=/nonexistent", "-DTAVRIN_STOCK_ORB=ON"}, true,
       {"the system's, as TAVRIN_STOCK_ORB asks"}},
  };
  if (TAVRIN_ORB_PATCHED) {
    cases.push_back({"installed kit, no ORB", TAVRIN_SOURCE_DIR "/examples",
                     {"-DCMAKE_PREFIX_PATH=" + prefix(), "-DTAVRIN_ORB_PREFIX=/nonexistent"}, false,
                     {"/nonexistent, which is not there", "-DTAVRIN_STOCK_ORB=ON"}});
    cases.push_back({"installed kit, system ORB asked for", TAVRIN_SOURCE_DIR "/examples",
                     {"-DCMAKE_PREFIX_PATH=" + prefix(), "-DTAVRIN_ORB_PREFIX=/nonexistent",
                      "-DTAVRIN_STOCK_ORB=ON"},
                     true, {"using the system's, as TAVRIN_STOCK_ORB asks"}});
  }
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> argv{"/usr/bin/cmake", "-S", c.source, "-B", m_dir.file("configure" + std::to_string(++n))};
    if (c.source == TAVRIN_SOURCE_DIR) argv.insert(argv.end(), project.begin(), project.end());
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = clean(argv, std::chrono::seconds(180));
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.code == 0, c.succeeds) << c.name << ":\n" << said;
    // CMake wraps long messages; compare with the line breaks taken out.
    std::string flat;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
      const auto first = line.find_first_not_of(' ');
      if (first != std::string::npos) flat += line.substr(first) + " ";
    }
    for (const auto& s : c.said) EXPECT_NE(flat.find(s), std::string::npos) << c.name << ": no \"" << s << "\" in\n" << said;
  }
}

}  // namespace
