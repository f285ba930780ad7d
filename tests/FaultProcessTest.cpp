// A real TavrinComp under faults: subscribers killed in mid-stream again
// and again, a subscriber that hangs inside put, the naming service going
// away and coming back, and SIGTERM while clients push as fast as they can.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "FaultSupport.h"

namespace {

using fault::ComponentTest;
using fault::kAddressSanitizer;
using fault::kTrace;

// How many subscriber processes the kill test kills; TAVRIN_KILLS overrides.
int killCount() {
  const char* env = std::getenv("TAVRIN_KILLS");
  const int n = env != nullptr ? std::atoi(env) : 1000;
  return n > 0 ? n : 1000;
}

// Pushes consecutive samples into one in-port from a thread of its own
// until stopped or a put fails; `accepted` counts the puts that returned.
class Pusher {
 public:
  Pusher(RTC::InPortAny_ptr target, long first)
      : m_target(RTC::InPortAny::_duplicate(target)), m_next(first) {}
  ~Pusher() { stop(); }

  void start() {
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        try {
          m_target->put(conn::sample(static_cast<CORBA::ULong>(m_next), 0,
                                     static_cast<CORBA::Long>(m_next)));
        } catch (const CORBA::Exception& e) {
          m_failure = e._name();
          return;
        }
        ++m_next;
        m_accepted.fetch_add(1);
      }
    });
  }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  long accepted() const { return m_accepted.load(); }
  long next() const { return m_next; }  // only once stopped
  const std::string& failure() const { return m_failure; }  // only once stopped

 private:
  RTC::InPortAny_var m_target;
  long m_next;
  std::atomic<long> m_accepted{0};
  std::atomic<bool> m_stop{false};
  std::string m_failure;
  std::thread m_thread;
};

// A subscriber that dies or is paused: its Flush connection backs off
// (its samples are skipped and counted, the writer goes on) and, after the
// connection's peer-loss time-out, is ended as a disconnect would; the
// healthy subscriber beside it gets every sample throughout.
TEST_F(ComponentTest, ADeadOrPausedSubscriberIsBackedOffThenDisconnected) {
  for (int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig == SIGKILL ? "killed" : "paused");
    RTC::RTObject_var rtc;
    proc::Process comp =
        startComponent(sig == SIGKILL ? "killed" : "paused", rtc, {"--call-timeout", "300"});
    ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
    RTC::PortService_var out = conn::findPort(rtc, "out");
    RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(rtc, "in")));
    ASSERT_FALSE(CORBA::is_nil(in));
    fault::RecordingSink* healthy = newSink();
    ASSERT_FALSE(subscribe(out, healthy->ref()).empty());
    proc::Process peer;
    auto refs = startPeer(peer, "sink", "doomed");
    ASSERT_EQ(refs.size(), 1u);
    conn::Props props{{"dataport.interface_type", "CORBA_Any"},
                      {"dataport.dataflow_type", "Push"},
                      {"dataport.subscription_type", "Flush"},
                      {"dataport.peer_loss_timeout", "1500"}};
    RTC::ConnectorProfile prof = conn::profile({out}, props);
    conn::addObject(prof, "dataport.corba_any.inport_ref", refs[0]);
    const std::string doomed = conn::connect(out, prof);
    ASSERT_FALSE(doomed.empty());

    long next = 0;
    auto putSome = [&](int n) {
      for (int i = 0; i < n; ++i, ++next) in->put(conn::sample(1, 0, static_cast<CORBA::Long>(next)));
    };
    putSome(20);
    peer.signal(sig);
    std::string state;
    long long skipped = 0;
    const bool ended = proc::waitUntil(
        [&] {
          putSome(5);
          RTC::ConnectorProfileList_var list = out->get_connector_profiles();
          for (CORBA::ULong i = 0; i < list->length(); ++i) {
            if (doomed != static_cast<const char*>(list[i].connector_id)) continue;
            // A profile listed while its connection is being ended may
            // come without figures: keep the highest count seen.
            state = NVUtil::toString(list[i].properties, "connector.stats.state");
            skipped = std::max(skipped, std::stoll(NVUtil::toString(
                                            list[i].properties,
                                            "connector.stats.skipped.backing_off", "0")));
            return false;
          }
          return true;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(ended) << "still connected, state \"" << state << "\"";
    EXPECT_GT(skipped, 0) << "the connection never backed off";
    EXPECT_TRUE(fault::isRun(healthy->data(), 0, next));
    EXPECT_EQ(RTC::ConnectorProfileList_var(out->get_connector_profiles())->length(), 1u);
    EXPECT_NE(comp.err().find("ending it"), std::string::npos) << comp.err();
    if (sig == SIGSTOP) peer.signal(SIGCONT);
  }
}

TEST_F(ComponentTest, KilledSubscribersCostTheRelayNothing) {
  RTC::RTObject_var rtc;
  // Idle ORB threads leave after a second instead of ten, so that the
  // thread count settles within the test's wait.
  proc::Process comp = startComponent("comp", rtc, {"-ORBidleThreadTimeout", "1"});
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var out = conn::findPort(rtc, "out");
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(rtc, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));

  // Two subscribers that live through the whole test.
  fault::RecordingSink* keeper1 = newSink();
  fault::RecordingSink* keeper2 = newSink();
  ASSERT_FALSE(subscribe(out, keeper1->ref()).empty());
  ASSERT_FALSE(subscribe(out, keeper2->ref()).empty());

  // Each round starts a batch of subscriber processes, subscribes each
  // (every kind of subscription, so publishers with threads of their own
  // die too), kills them all while samples flow, and then ends their
  // connections the way a supervising tool would.
  const int total = killCount();
  const int perRound = std::min(total, 20);
  const char* kinds[] = {"Flush", "New", "Periodic"};
  long pushed = 0;
  int killed = 0;
  fault::Usage baseline;
  for (int round = 0; killed < total; ++round) {
    const int batch = std::min(perRound, total - killed);
    std::vector<proc::Process> peers(static_cast<std::size_t>(batch));
    std::vector<std::string> ids;
    for (int i = 0; i < batch; ++i) {
      auto refs = startPeer(peers[static_cast<std::size_t>(i)], "sink",
                            "sink" + std::to_string(i));
      ASSERT_EQ(refs.size(), 1u) << "round " << round << " peer " << i;
      const std::string id = subscribe(out, refs[0], kinds[(round + i) % 3]);
      ASSERT_FALSE(id.empty());
      ids.push_back(id);
    }

    Pusher pusher(in, pushed);
    pusher.start();
    ASSERT_TRUE(proc::waitUntil([&] { return pusher.accepted() >= 20; }));
    for (auto& p : peers) p.kill();
    const long atKill = pusher.accepted();
    ASSERT_TRUE(proc::waitUntil([&] { return pusher.accepted() >= atKill + 20; }));
    pusher.stop();
    ASSERT_EQ(pusher.failure(), "") << "the relay stopped taking samples in round " << round;
    pushed = pusher.next();
    killed += batch;

    for (const auto& id : ids) EXPECT_EQ(out->disconnect(id.c_str()), RTC::RTC_OK);
    ASSERT_TRUE(comp.running()) << comp.err();
    ASSERT_TRUE(fault::isRun(keeper1->data(), 0, pushed)) << "round " << round;
    ASSERT_TRUE(fault::isRun(keeper2->data(), 0, pushed)) << "round " << round;

    // The first round grows the ORB's pools and caches to their working
    // size; what the process holds after it is the baseline.
    if (round == 0) {
      ASSERT_TRUE(proc::waitUntil([&] {
        return RTC::ConnectorProfileList_var(out->get_connector_profiles())->length() == 2;
      }));
      baseline = fault::usageOf(comp.pid());
    }
  }
  EXPECT_EQ(killed, total);
  EXPECT_EQ(RTC::ConnectorProfileList_var(out->get_connector_profiles())->length(), 2u);

  // Connections to dead peers close on the ORB's own schedule; the thread
  // count is back once they have.
  fault::Usage after = fault::usageOf(comp.pid());
  EXPECT_TRUE(proc::waitUntil([&] {
    after = fault::usageOf(comp.pid());
    return after.threads <= baseline.threads;
  })) << "threads: " << baseline.threads << " after the first round, " << after.threads
      << " after " << killed << " kills";
  // A leak of a kilobyte per killed subscriber would add a megabyte. Under
  // AddressSanitizer freed memory is held back on purpose, so RSS says
  // nothing there; its leak check at the process's exit does instead.
  if (!kAddressSanitizer) {
    EXPECT_LT(after.rssKiB - baseline.rssKiB, 1024)
        << "RSS: " << baseline.rssKiB << " KiB after the first round, " << after.rssKiB
        << " KiB after " << killed << " kills";
  }
  std::printf("[ figures  ] %d subscribers killed, %ld samples, threads %ld -> %ld, RSS %ld -> %ld KiB\n",
              killed, pushed, baseline.threads, after.threads, baseline.rssKiB, after.rssKiB);

  comp.signal(SIGTERM);
  ASSERT_EQ(comp.exitCode(std::chrono::seconds(5)), std::optional<int>(0));
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), static_cast<std::size_t>(pushed));
}

TEST_F(ComponentTest, HangingSubscriberHoldsTheWriterOnceForNoLongerThanTheCallTimeout) {
  constexpr int kCallTimeoutMs = 300;
  RTC::RTObject_var rtc;
  proc::Process comp =
      startComponent("comp", rtc, {"--call-timeout", std::to_string(kCallTimeoutMs)});
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var out = conn::findPort(rtc, "out");
  RTC::InPortAny_var in = conn::openInPort(RTC::PortService_var(conn::findPort(rtc, "in")));
  ASSERT_FALSE(CORBA::is_nil(in));

  proc::Process hanging;
  auto refs = startPeer(hanging, "hang", "hang");
  ASSERT_EQ(refs.size(), 1u);
  fault::RecordingSink* healthy = newSink();
  // The hanging subscriber comes first, so every push to the healthy one
  // waits for it.
  ASSERT_FALSE(subscribe(out, refs[0], "Flush").empty());
  ASSERT_FALSE(subscribe(out, healthy->ref(), "Flush").empty());

  const int n = 4;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The test's own call time-out (1 s) would end a put held longer.
    ASSERT_NO_THROW(in->put(conn::sample(0, 0, i))) << "put " << i;
    const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The first put is held about the call time-out: the hung subscriber
    // was waited for, and then given up. From then on the connection backs
    // off and probes from the port's worker, so no writer waits for it.
    if (i == 0) {
      EXPECT_GE(held.count(), kCallTimeoutMs - 50) << "put " << i;
    } else {
      EXPECT_LT(held.count(), kCallTimeoutMs - 50) << "put " << i;
    }
    EXPECT_LT(held.count(), orbtest::kCallTimeout.count()) << "put " << i;
  }
  EXPECT_TRUE(fault::isRun(healthy->data(), 0, n));

  // A subscriber on New is pushed from a thread of its own: the hung one
  // no longer holds up writers at all.
  RTC::ConnectorProfileList_var connections = out->get_connector_profiles();
  ASSERT_EQ(out->disconnect(connections[0u].connector_id), RTC::RTC_OK);
  ASSERT_FALSE(subscribe(out, refs[0], "New").empty());
  for (int i = n; i < 2 * n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(in->put(conn::sample(0, 0, i)));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kCallTimeoutMs));
  }
  EXPECT_TRUE(fault::isRun(healthy->data(), 0, 2 * n));

  // Shut-down waits for the hung call no longer than the time-out either.
  comp.signal(SIGTERM);
  EXPECT_EQ(comp.exitCode(std::chrono::seconds(5)), std::optional<int>(0)) << comp.err();
  EXPECT_EQ(proc::countLines(comp.out(), kTrace), static_cast<std::size_t>(2 * n));
}

TEST_F(ComponentTest, RegistersAgainAfterTheNamingServiceRestarts) {
  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("comp", rtc);  // default --naming-check
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();

  // A naming service that comes back empty: nothing of the old one's
  // bindings survives, so only the component itself can bring its name back.
  m_naming.stop();
  proc::TempDir freshLog;
  proc::Process naming({"/usr/bin/omniNames", "-start", std::to_string(m_naming.port()),
                        "-logdir", freshLog.path(), "-ORBendPoint",
                        "giop:tcp:" + m_naming.address()},
                       m_dir.file("naming2.out"), m_dir.file("naming2.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return proc::portAnswers(m_naming.port()); }));

  // The periodic check runs every 2 s: a few seconds at most.
  RTC::RTObject_var again = waitForComponent("Tavrin0.rtc", std::chrono::seconds(8));
  ASSERT_FALSE(CORBA::is_nil(again)) << comp.err();
  EXPECT_TRUE(again->_is_equivalent(rtc));
  EXPECT_TRUE(comp.running());

  const std::string flowctl = proc::binDir() + "/flowctl";
  if (access(flowctl.c_str(), X_OK) == 0) {
    const proc::RunResult r = proc::run({flowctl, "--naming", m_naming.address(), "list"}, m_dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Tavrin0"), std::string::npos) << r.out;
  }
}

TEST_F(ComponentTest, SigtermWhileFourClientsPushLosesNoAcceptedSample) {
  RTC::RTObject_var rtc;
  proc::Process comp = startComponent("comp", rtc);
  ASSERT_FALSE(CORBA::is_nil(rtc)) << comp.err();
  RTC::PortService_var inPort = conn::findPort(rtc, "in");

  // Four clients, each with a connection of its own, as fast as they can.
  std::vector<std::unique_ptr<Pusher>> clients;
  for (int c = 0; c < 4; ++c) {
    RTC::InPortAny_var in = conn::openInPort(inPort);
    ASSERT_FALSE(CORBA::is_nil(in));
    clients.push_back(std::make_unique<Pusher>(in, c * 10'000'000L));
  }
  for (auto& c : clients) c->start();
  ASSERT_TRUE(proc::waitUntil([&] {
    return std::all_of(clients.begin(), clients.end(),
                       [](const auto& c) { return c->accepted() >= 200; });
  }));

  comp.signal(SIGTERM);
  const auto status = comp.wait(std::chrono::seconds(2));
  for (auto& c : clients) c->stop();
  ASSERT_TRUE(status.has_value()) << "still running 2 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  long accepted = 0;
  for (auto& c : clients) {
    EXPECT_NE(c->failure(), "") << "a client kept pushing into a process that ended";
    accepted += c->accepted();
  }
  // Every put that returned was traced; a put under way when the process
  // went may have been traced without its reply getting back, at most one
  // per client.
  const auto traced = static_cast<long>(proc::countLines(comp.out(), kTrace));
  EXPECT_GE(traced, accepted);
  EXPECT_LE(traced, accepted + 4);
  std::printf("[ figures  ] %ld puts returned before SIGTERM, %ld traced\n", accepted, traced);
}

}  // namespace
