// The component kit with real processes: a component written with the
// authoring API, run as a process of its own and hosted as a module, a
// host with two modules and a connection within the process, and the
// host's refusals.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "BatchSupport.h"
#include "ConnectSupport.h"
#include "FaultSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"

namespace {

// An RTC::InPortAny of TimedDouble in the test's ORB, keeping every sample.
class DoubleSink : public POA_RTC::InPortAny {
 public:
  // Activates the servant in the root POA under an id the POA picks, then builds the reference
  // from that id, so ref() can be handed to a connection as soon as the object exists.
  DoubleSink() {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(this);
    m_ref = orbtest::rootPoa()->id_to_reference(id);
  }
  // Undoes the constructor. Deactivating makes the POA give up its hold on the servant, and
  // _remove_ref drops the one that came with new; the last to go deletes the object. So a sink has
  // to live on the heap, and the pointer must not be used after this call.
  static void retire(DoubleSink* sink) {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->servant_to_id(sink);
    orbtest::rootPoa()->deactivate_object(id);
    sink->_remove_ref();
  }
  void put(const CORBA::Any& data) override {
    const RTC::TimedDouble* sample = nullptr;
    // A sample of another type is dropped without a word, so it shows up in a test as a missing
    // sample. On a match the pointer leads into memory the Any owns, which is why the sample is
    // copied below.
    if (!(data >>= sample)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(*sample);
  }
  CORBA::Object_ptr ref() const { return m_ref.in(); }
  // Returns a copy made under the lock, since put() may come in on an ORB thread while the test
  // looks at the samples.
  std::vector<RTC::TimedDouble> samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }

 private:
  CORBA::Object_var m_ref;
  std::mutex m_mutex;
  std::vector<RTC::TimedDouble> m_samples;
};

CORBA::Any timedDouble(CORBA::ULong sec, double value) {
  RTC::TimedDouble s{};
  s.tm.sec = sec;
  // Fixed and not zero, so a lost nanosecond field shows in checkDoubles.
  s.tm.nsec = 7;
  s.data = value;
  CORBA::Any any;
  any <<= s;
  return any;
}

// Counts the trace lines in a process's output. The newline is part of what is searched for, so a
// line only partly written is not counted yet.
std::size_t traceLines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("callback DirectInOut called\n"); at != std::string::npos;
       at = text.find("callback DirectInOut called\n", at + 1))
    ++n;
  return n;
}

class KitProcessTest : public fault::ComponentTest {
 protected:
  // Starts a program from the build's binary folder against the test's naming service. The tag
  // names the two output files, so processes of one test need different tags.
  proc::Process start(const std::string& program, const std::vector<std::string>& args,
                      const std::string& tag) {
    std::vector<std::string> argv{proc::binDir() + "/" + program, "--naming", m_naming.address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::Process(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  }

  // Puts 1.5 and -4 into the doubler's "in" and checks that "out" gives
  // them back doubled, time stamps kept.
  void checkDoubles(RTC::RTObject_ptr doubler) {
    RTC::PortService_var out = conn::findPort(doubler, "out");
    RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(doubler, "in")));
    ASSERT_FALSE(CORBA::is_nil(in));
    DoubleSink* sink = new DoubleSink;
    // Subscribed before the first put, so that no sample passes unseen.
    ASSERT_FALSE(subscribe(out, sink->ref()).empty());
    in->put(timedDouble(11, 1.5));
    in->put(timedDouble(12, -4));
    // Read with no wait after the second put: the check relies on put() returning only once the
    // sample has reached the sink.
    const auto got = sink->samples();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, 3.0);
    EXPECT_EQ(got[0].tm.sec, 11u);
    EXPECT_EQ(got[0].tm.nsec, 7u);
    EXPECT_EQ(got[1].data, -8.0);
    EXPECT_EQ(got[1].tm.sec, 12u);
    DoubleSink::retire(sink);
  }
};

TEST_F(KitProcessTest, AnAuthoredComponentRunsAsAProcessOfItsOwn) {
  proc::Process comp = start("DoublerComp", {}, "doubler");
  RTC::RTObject_var doubler = waitForComponent("Doubler0.rtc");
  ASSERT_FALSE(CORBA::is_nil(doubler)) << comp.err();
  RTC::ComponentProfile_var profile = doubler->get_component_profile();
  EXPECT_STREQ(profile->type_name, "Doubler");
  EXPECT_STREQ(profile->description, "doubles every sample");
  checkDoubles(doubler);
  comp.signal(SIGTERM);
  // An exit code of 0 after SIGTERM means the process shut itself down in order and was not simply
  // killed by the signal.
  EXPECT_EQ(comp.exitCode(), std::optional<int>(0)) << comp.err();
  EXPECT_EQ(comp.out(), "");
}

TEST_F(KitProcessTest, AHostRunsTwoModulesAndConnectsThemWithinTheProcess) {
  // Instances are numbered per type, so the three --create options give Doubler0, Tavrin0 and
  // Tavrin1.
  proc::Process host = start("tavrin-host",
                             {"--module", "Doubler", "--module", "Tavrin", "--create", "Doubler",
                              "--create", "Tavrin", "--create", "Tavrin"},
                             "host");
  RTC::RTObject_var doubler = waitForComponent("Doubler0.rtc");
  ASSERT_FALSE(CORBA::is_nil(doubler)) << host.err();
  RTC::RTObject_var first = waitForComponent("Tavrin0.rtc");
  RTC::RTObject_var second = waitForComponent("Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(first));
  ASSERT_FALSE(CORBA::is_nil(second));
  checkDoubles(doubler);

  // Tavrin0 -> Tavrin1 inside the host, over both interface types.
  for (const char* type : {"CORBA_Any", "CORBA_Any_Batch"}) {
    SCOPED_TRACE(type);
    RTC::PortService_var out = conn::findPort(first, "out");
    RTC::PortService_var in = conn::findPort(second, "in");
    RTC::ConnectorProfile prof =
        conn::profile({out.in(), in.in()}, {{"dataport.interface_type", type}});
    const std::string id = conn::connect(out, prof);
    ASSERT_FALSE(id.empty()) << NVUtil::toString(prof.properties, "connector.error");
    // The host's output keeps growing over both passes, so only the difference from here on is
    // compared.
    const std::size_t before = traceLines(host.out());
    RTC::InPortAny_var feed = conn::openInPort(RTC::PortService_var(conn::findPort(first, "in")));
    // Five samples through two components make 5 * 2 = 10 trace lines.
    for (int i = 0; i < 5; ++i) feed->put(conn::sample(1, 0, i));
    // Each sample passes through both components: inside the calls on a
    // one-sample connection; on a batch one the write into Tavrin0's "out"
    // returns before Tavrin1 has answered, so its lines follow.
    if (std::string(type) == "CORBA_Any") {
      EXPECT_EQ(traceLines(host.out()) - before, 10u);
    } else {
      // Waits for at least ten lines, and the check after it for exactly ten, so a surplus line
      // fails there by its count and not as a timeout.
      EXPECT_TRUE(proc::waitUntil([&] { return traceLines(host.out()) - before >= 10u; }));
      EXPECT_EQ(traceLines(host.out()) - before, 10u);
    }
    // Taken down before the next interface type is tried; a connection left over would carry
    // samples too and spoil the next count.
    EXPECT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.exitCode(), std::optional<int>(0)) << host.err();
}

TEST_F(KitProcessTest, TheHostRefusesWhatItCannotLoadOrCreate) {
  // A library that is no module: it has no entry.
  const std::string dir = TAVRIN_STRAY_MODULE_DIR;
  // The options given after --naming, and a piece of text the refusal must contain. Two cases may
  // share their options to check two parts of one message.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases{
      {{"--module", "Nowhere"}, "module \"Nowhere\" not found"},
      {{"--module", "Nowhere"}, "; give --module-path DIR for the folder that holds it"},
      {{"--module-path", dir, "--module", "Stray"}, "has no entry StrayInit"},
      {{"--module", "../lib/Tavrin"}, "is not an identifier"},
      {{"--module", "Tavrin", "--create", "Nobody"}, "\"Nobody\""},
      {{"--create", "Tavrin"}, "at least one --module"},
      {{"--module"}, "--module needs a value"},
      // Refused by the manager, which the host asks not to end the process.
      {{"--module", "Tavrin", "--exec-rate", "nan"}, "--exec-rate"},
      {{"--module", "Tavrin", "-ORBnoSuchOption", "1"}, "cannot start the ORB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{proc::binDir() + "/tavrin-host", "--naming", m_naming.address()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const proc::RunResult r = proc::run(argv, m_dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One newline in all: the refusal is a single line, with nothing from the ORB or the manager
    // around it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Each folder searched is named once.
  const proc::RunResult r = proc::run(
      {proc::binDir() + "/tavrin-host", "--naming", m_naming.address(), "--module", "Nowhere"}, m_dir);
  const auto open = r.err.find("(looked for libNowhere.so in ");
  ASSERT_NE(open, std::string::npos) << r.err;
  // 29 is the length of the text searched for above, so the list starts right behind "in " and
  // ends before the closing bracket.
  const std::string list = r.err.substr(open + 29, r.err.find(')', open) - open - 29);
  std::vector<std::string> folders;
  // Splits at ", ". For "a, b" the first round takes "a" and moves start to 3; the second finds no
  // comma, takes "b" up to the end (4) and moves start to 6, which ends the loop.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t comma = std::min(list.find(", ", start), list.size());
    folders.push_back(list.substr(start, comma - start));
    start = comma + 2;
  }
  // A set drops duplicates, so the sizes agree only if no folder was listed twice.
  EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()).size(), folders.size()) << list;
}

}  // namespace
