// Whether a process runs on the ORB built with our fixes: the check against
// the libraries a process has loaded, the one warning line it gives, and a
// real component started on the system's ORB, which says so at start.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "ProcessFixture.h"
#include "middleware/runtime/OrbFixCheck.h"

namespace {

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) found.push_back(line);
  return found;
}

TEST(OrbFixCheckTest, FindsTheLibrariesThisProcessRunsOn) {
  for (const RTC::OrbFixCheck::Library& library : RTC::OrbFixCheck::libraries()) {
    const RTC::OrbFixCheck::Finding found = RTC::OrbFixCheck::find(library);
    ASSERT_TRUE(found.loaded) << library.soname;
    // The copy the loader took is the one the build linked.
    EXPECT_EQ(realPath(dirOf(found.path)), realPath(TAVRIN_ORB_LIBDIR)) << found.path;
    EXPECT_EQ(found.fixed, TAVRIN_ORB_PATCHED != 0) << library.soname << " at " << found.path;
  }
  EXPECT_EQ(RTC::OrbFixCheck::missing().size(),
            TAVRIN_ORB_PATCHED ? 0u : RTC::OrbFixCheck::libraries().size());
}

TEST(OrbFixCheckTest, ALibraryThatIsNotLoadedLacksNothing) {
  const RTC::OrbFixCheck::Library absent{"libtavrin-no-such-library.so.9", {"main"}, "nothing"};
  const RTC::OrbFixCheck::Finding found = RTC::OrbFixCheck::find(absent);
  EXPECT_FALSE(found.loaded);
  EXPECT_FALSE(found.fixed);
}

// The warning for each set of unfixed libraries: none, either, both, and a
// path that would split the line.
TEST(OrbFixCheckTest, TheWarningNamesWhatIsMissingInOneLine) {
  const auto& libraries = RTC::OrbFixCheck::libraries();
  ASSERT_EQ(libraries.size(), 2u);
  struct Case {
    const char* name;
    std::vector<bool> unfixed;  // per library
    std::string path;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases{
      {"nothing missing", {false, false}, "/usr/lib/x", {}, {}},
      {"core", {true, false}, "/usr/lib/x", {"libomniORB4.so.2 (/usr/lib/x/libomniORB4.so.2)", "half-sent", "build-orb"},
       {"libomniDynamic4", "nested"}},
      {"dynamic", {false, true}, "/usr/lib/x", {"libomniDynamic4.so.2", "nested anys", "build-orb"},
       {"libomniORB4", "half-sent"}},
      {"both", {true, true}, "/usr/lib/x", {"libomniORB4.so.2", "libomniDynamic4.so.2", "half-sent", "nested"}, {}},
      {"newline in a path", {true, false}, "/tmp/a\nb", {"/tmp/a\\x0ab"}, {}},
  };
  for (const Case& c : cases) {
    const auto fake = [&](const RTC::OrbFixCheck::Library& library) {
      RTC::OrbFixCheck::Finding f;
      f.library = &library;
      f.loaded = true;
      f.fixed = !c.unfixed[&library - libraries.data()];
      f.path = c.path + "/" + library.soname;
      return f;
    };
    const std::string line = RTC::OrbFixCheck::warning(RTC::OrbFixCheck::missing(fake));
    if (c.present.empty()) {
      EXPECT_EQ(line, "") << c.name;
      continue;
    }
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name << ": " << line;
    for (const auto& s : c.present) EXPECT_NE(line.find(s), std::string::npos) << c.name << ": " << line;
    for (const auto& s : c.absent) EXPECT_EQ(line.find(s), std::string::npos) << c.name << ": " << line;
  }
}

// TavrinComp started on the system's ORB (its folder ahead of the run path)
// and as built: the first says once what it lacks, the second (on the fixed
// ORB) says nothing about it.
TEST(OrbFixCheckTest, AComponentOnTheSystemsOrbSaysSoOnceAtStart) {
  const std::string systemOrb = std::string(TAVRIN_SYSTEM_LIBDIR) + "/libomniORB4.so.2";
  struct stat st{};
  if (::stat(systemOrb.c_str(), &st) != 0) GTEST_SKIP() << "no system ORB at " << systemOrb;
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool warns;
  };
  const std::vector<Case> cases{
      {"system ORB", {"LD_LIBRARY_PATH=" TAVRIN_SYSTEM_LIBDIR}, true},
      {"as built", {}, TAVRIN_ORB_PATCHED == 0},
  };
  for (const Case& c : cases) {
    proc::TempDir dir;
    const std::string ior = dir.file("ior");
    std::vector<std::string> argv{"/usr/bin/env", "-u", "LD_LIBRARY_PATH"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.insert(argv.end(), {proc::binDir() + "/TavrinComp", "--no-naming", "--ior-file", ior});
    proc::Process comp(argv, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(proc::waitUntil([&] { return !proc::readFile(ior).empty(); })) << c.name << ": " << comp.err();
    comp.signal(SIGTERM);
    EXPECT_EQ(comp.exitCode(), std::optional<int>(0)) << c.name << ": " << comp.err();
    const std::vector<std::string> warnings = linesWith(comp.err(), "lacks our fixes");
    if (!c.warns) {
      EXPECT_TRUE(warnings.empty()) << c.name << ": " << comp.err();
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.name << ": " << comp.err();
    EXPECT_EQ(warnings[0].rfind("TavrinComp: warning: ", 0), 0u) << warnings[0];
    // Each library named with the file the process loaded: the system's.
    for (const std::string lib : {"libomniORB4.so.2", "libomniDynamic4.so.2"}) {
      const auto open = warnings[0].find(lib + " (");
      ASSERT_NE(open, std::string::npos) << warnings[0];
      const auto from = open + lib.size() + 2;
      const std::string path = warnings[0].substr(from, warnings[0].find(')', from) - from);
      EXPECT_EQ(realPath(dirOf(path)), realPath(TAVRIN_SYSTEM_LIBDIR)) << warnings[0];
    }
  }
}

}  // namespace
