// The kit as a user gets it: installed into a prefix of its own, the
// examples built out of the tree against it with find_package(Tavrin), and
// the programs run from there: the doubler as a process, a component on a
// user's IDL type hosted as a module, echoed and injected by the installed
// flowctl.

#include <gtest/gtest.h>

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
    const auto install = proc::run({"/usr/bin/cmake", "--install", TAVRIN_BUILD_DIR, "--prefix", s_prefix},
                                   *s_dir, std::chrono::seconds(120));
    s_failure = install.code != 0 ? "install failed: " + install.err : "";
    if (!s_failure.empty()) return;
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

TEST_F(KitInstallTest, ThePkgConfigFileDescribesTheInstalledKit) {
  const auto cflags = proc::run(
      {"/usr/bin/env", "PKG_CONFIG_PATH=" + prefix() + "/lib/pkgconfig:/opt/tavrin-orb/lib/pkgconfig",
       "pkg-config", "--cflags", "--libs", "tavrin"},
      m_dir);
  ASSERT_EQ(cflags.code, 0) << cflags.err;
  EXPECT_NE(cflags.out.find("-ltavrin_dataport"), std::string::npos) << cflags.out;
  EXPECT_NE(cflags.out.find("/include"), std::string::npos) << cflags.out;
}

}  // namespace
