// The manager in-process: factories, instance naming and limits, the
// lifecycle its execution context runs, and the Tavrin component built
// through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "ConnectSupport.h"
#include "PortTestSupport.h"
#include "ProcessFixture.h"
#include "component/Tavrin.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/runtime/Factory.h"
#include "middleware/runtime/Manager.h"
#include "middleware/runtime/PeriodicExecutionContext.h"

namespace {

// Gives the one manager that the tests of this binary share, made and activated on the first call.
// The argument strings are static, so they stay valid whatever init keeps of them, and the count
// of 4 leaves out the closing null. Because the manager is shared, tests register types under
// names of their own and delete what they create.
RTC::Manager* manager() {
  static RTC::Manager* m = [] {
    static char program[] = "ManagerTest";
    static char noNaming[] = "--no-naming";
    static char rate[] = "--exec-rate";
    static char hz[] = "500";
    static char* argv[] = {program, noNaming, rate, hz, nullptr};
    RTC::Manager* made = RTC::Manager::init(4, argv);
    made->activateManager();
    return made;
  }();
  return m;
}

// A component whose hooks count their calls and can be told to fail.
struct Probe : RTC::DataFlowComponentBase {
  // Static, because it is read after the instance is gone. It adds up over the whole binary, so
  // tests compare it with a value taken earlier.
  static std::atomic<int> destroyed;
  // The counters and flags are atomic because the execution context runs the hooks while the test
  // thread reads the counts and sets the flags.
  std::atomic<int> executed{0};
  std::atomic<int> aborting{0};
  std::atomic<int> resets{0};
  std::atomic<bool> throwOnExecute{false};
  std::atomic<bool> failActivate{false};

  explicit Probe(RTC::Manager* m) : RTC::DataFlowComponentBase(m) {}
  ~Probe() override { ++destroyed; }
  RTC::ReturnCode_t onActivated(int) override {
    return failActivate ? RTC::RTC_ERROR : RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(int) override {
    // Counted before the throw, so a failing step counts as well.
    ++executed;
    if (throwOnExecute) throw std::runtime_error("probe failure");
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onAborting(int) override {
    ++aborting;
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onReset(int) override {
    ++resets;
    return RTC::RTC_OK;
  }
};
std::atomic<int> Probe::destroyed{0};

// Registers Probe under a type name and an instance limit. The type name must be new to the shared
// manager. A failed ASSERT here leaves only this helper, and the test calling it goes on.
void registerProbe(const char* type, const char* maxInstance) {
  // The table and the properties are gone when createComponent runs.
  const char* table[] = {"implementation_id", type, "type_name", type,
                        "max_instance", maxInstance, ""};
  // The size passed is no real element count, so reading has to stop at the table's closing entry.
  RTC::Properties profile(table, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(manager()->registerFactory(profile, RTC::Create<Probe>, RTC::Delete<Probe>));
}

TEST(ManagerTest, InitAgainReturnsTheSameManager) {
  // Called first so that the manager exists with the test's own options, even when this test runs
  // alone; the init below must then hand back the same one and not build another from its
  // arguments.
  RTC::Manager* first = manager();
  char program[] = "other";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(RTC::Manager::init(1, argv), first);
  EXPECT_EQ(RTC::Manager::instance(), first);
}

TEST(ManagerTest, FactoryOutlivesTheCallersProfileAndNamesInstancesInOrder) {
  registerProbe("Named", "5");
  RTC::RTObject_impl* a = manager()->createComponent("Named");
  RTC::RTObject_impl* b = manager()->createComponent("Named");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->getInstanceName(), "Named0");
  EXPECT_EQ(b->getInstanceName(), "Named1");
  EXPECT_EQ(a->getProperties().getProperty("type_name"), "Named");
  RTC::ComponentProfile_var profile = a->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Named0");
  // The registered profile's entries, and the reference of the
  // component's parameter service.
  ASSERT_EQ(profile->properties.length(), 4u);
  // The fourth entry, next to the three pairs that registerProbe put in the table.
  CORBA::Object_var service = NVUtil::findObject(profile->properties, "parameters.service");
  EXPECT_FALSE(CORBA::is_nil(service));
  manager()->deleteComponent(a);
  manager()->deleteComponent(b);
  // A type without a factory gives null, not an exception.
  EXPECT_EQ(manager()->createComponent("NoSuchType"), nullptr);
}

TEST(ManagerTest, MaxInstanceRefusesWithOneLine) {
  registerProbe("Limited", "2");
  RTC::RTObject_impl* a = manager()->createComponent("Limited");
  RTC::RTObject_impl* b = manager()->createComponent("Limited");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ::testing::internal::CaptureStderr();
  // The third instance is over the limit of 2. The ASSERTs stand before the capture, so a failing
  // one cannot leave the test with stderr still captured.
  EXPECT_EQ(manager()->createComponent("Limited"), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("max_instance"), std::string::npos) << err;
  // A deleted instance makes room again.
  manager()->deleteComponent(a);
  // Deleting one brought the count from 2 down to 1, so the limit counts living instances and not
  // all that were ever made.
  RTC::RTObject_impl* c = manager()->createComponent("Limited");
  EXPECT_NE(c, nullptr);
  manager()->deleteComponent(b);
  manager()->deleteComponent(c);
}

TEST(ManagerTest, LifecycleRunsAndAThrowingHookMovesToErrorWithoutHarm) {
  registerProbe("Life", "3");
  auto* probe = dynamic_cast<Probe*>(manager()->createComponent("Life"));
  ASSERT_NE(probe, nullptr);
  RTC::PeriodicExecutionContext* ec = probe->getContext();
  ASSERT_NE(ec, nullptr);
  // Nothing here has called activate(): createComponent hands the component over already active.
  EXPECT_EQ(ec->state(), RTC::ACTIVE_STATE);
  // Waits for several steps, since a single one would not show that the step repeats.
  EXPECT_TRUE(proc::waitUntil([&] { return probe->executed > 3; }));

  EXPECT_EQ(ec->deactivate(), RTC::RTC_OK);
  EXPECT_EQ(ec->state(), RTC::INACTIVE_STATE);
  // Only an active component can be deactivated, so the second call is refused.
  EXPECT_EQ(ec->deactivate(), RTC::PRECONDITION_NOT_MET);
  // While inactive the periodic step does not run.
  const int before = probe->executed;
  // reset() is the way out of the error state alone; from inactive it is refused.
  EXPECT_EQ(ec->reset(), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(probe->executed, before);

  // Set before activate(), so that the very first step throws.
  probe->throwOnExecute = true;
  EXPECT_EQ(ec->activate(), RTC::RTC_OK);
  // The step throws on the context's side, not in activate(), which has already returned OK; hence
  // the wait.
  EXPECT_TRUE(proc::waitUntil([&] { return ec->state() == RTC::ERROR_STATE; }));
  // Checked without a wait, so onAborting has to be finished by the time the error state can be
  // seen.
  EXPECT_EQ(probe->aborting, 1);
  probe->throwOnExecute = false;
  EXPECT_EQ(ec->reset(), RTC::RTC_OK);
  EXPECT_EQ(ec->state(), RTC::INACTIVE_STATE);
  EXPECT_EQ(probe->resets, 1);

  probe->failActivate = true;
  // Unlike a throwing step, a failing onActivated is reported by activate() itself, so the state
  // can be checked at once.
  EXPECT_EQ(ec->activate(), RTC::RTC_ERROR);
  EXPECT_EQ(ec->state(), RTC::ERROR_STATE);

  const int destroyedBefore = Probe::destroyed;
  manager()->deleteComponent(probe);
  // Deleted while in the error state, and destroyed exactly once. The probe pointer is dangling
  // from here on.
  EXPECT_EQ(Probe::destroyed, destroyedBefore + 1);
}

// The factory is the manager's for the whole binary: registered once.
void registerTavrin() {
  // A function's static is initialized once, so each test that needs the factory can call this, in
  // any order or alone.
  static const bool registered = [] {
    TavrinInit(manager());
    return true;
  }();
  (void)registered;
}

// The OutPortAny that a pull connection with `outPort` alone publishes.
RTC::OutPortAny_ptr openOutPort(RTC::PortService_ptr outPort) {
  RTC::ConnectorProfile prof = conn::profile({outPort}, {{"dataport.dataflow_type", "Pull"}});
  // An empty id means the connection was refused. Otherwise connect has added the provider's
  // reference to the profile. The id is not kept, so callers cannot disconnect by it.
  if (conn::connect(outPort, prof).empty()) return RTC::OutPortAny::_nil();
  CORBA::Object_var obj = NVUtil::findObject(prof.properties, "dataport.corba_any.outport_ref");
  // _narrow returns a reference of its own, which the caller must release; obj releases the one
  // found in the profile.
  return RTC::OutPortAny::_narrow(obj);
}

TEST(ManagerTest, TavrinPublishesItsPortsAndForwards) {
  registerTavrin();
  RTC::RTObject_impl* comp = manager()->createComponent("Tavrin");
  ASSERT_NE(comp, nullptr);
  // Called by hand, and twice, to show that repeating it is harmless: the port list below must
  // still hold two ports.
  EXPECT_EQ(comp->onInitialize(), RTC::RTC_OK);
  EXPECT_EQ(comp->onInitialize(), RTC::RTC_OK);
  EXPECT_EQ(comp->onExecute(0), RTC::RTC_OK);
  EXPECT_TRUE(comp->getProperties().hasKey("port.dataport.in.tcp_any"));
  EXPECT_TRUE(comp->getProperties().hasKey("port.dataport.out.tcp_any"));
  RTC::PortServiceList_var ports = comp->get_ports();
  ASSERT_EQ(ports->length(), 2u);
  EXPECT_STREQ(RTC::PortProfile_var(ports[0u]->get_port_profile())->name, "in");
  EXPECT_STREQ(RTC::PortProfile_var(ports[1u]->get_port_profile())->name, "out");

  // A sample put into "in" through its provider is in "out" when put()
  // returns, time stamp and value, with one trace line.
  RTC::InPortAny_var in = conn::openInPort(ports[0u]);
  // Opened before the put, so the pull side is there when the sample comes through.
  RTC::OutPortAny_var out = openOutPort(ports[1u]);
  ASSERT_FALSE(CORBA::is_nil(in));
  ASSERT_FALSE(CORBA::is_nil(out));
  std::string text;
  {
    // The capture ends with this block, so the text is fetched inside it and compared after stdout
    // is back to normal.
    porttest::StdoutCapture capture;
    in->put(conn::sample(5, 7, 42));
    text = capture.text();
  }
  EXPECT_EQ(text, "callback DirectInOut called\n");
  CORBA::Any_var got = out->get();
  const RTC::TimedLong* sample = nullptr;
  // The extracted pointer leads into the Any, so got must outlive sample.
  ASSERT_TRUE(got.in() >>= sample);
  EXPECT_EQ(sample->tm.sec, 5u);
  EXPECT_EQ(sample->tm.nsec, 7u);
  EXPECT_EQ(sample->data, 42);
  manager()->deleteComponent(comp);
}

// Deleting nothing, or a component the manager did not make, changes
// nothing: no component goes, none is destroyed, and the manager goes on
// making and deleting components as before.
TEST(ManagerTest, DeletingNullOrAStrangerLeavesTheManagerAsItWas) {
  registerTavrin();
  RTC::RTObject_impl* kept = manager()->createComponent("Tavrin");
  ASSERT_NE(kept, nullptr);
  // Includes kept, and is compared only relatively, so other components in the shared manager
  // would not matter.
  const std::size_t before = manager()->getComponents().size();
  // Built with the manager but not through createComponent, so the manager does not list it.
  auto* stranger = new Probe(manager());
  const int destroyedBefore = Probe::destroyed;

  RTC::Delete<Tavrin>(nullptr);
  manager()->deleteComponent(nullptr);
  manager()->deleteComponent(stranger);
  EXPECT_EQ(manager()->getComponents().size(), before);
  EXPECT_EQ(Probe::destroyed, destroyedBefore);
  const auto components = manager()->getComponents();
  // The size alone would not show whether kept itself is still in the list.
  EXPECT_NE(std::find(components.begin(), components.end(), kept), components.end());

  RTC::RTObject_impl* another = manager()->createComponent("Tavrin");
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(manager()->getComponents().size(), before + 1);
  manager()->deleteComponent(another);
  manager()->deleteComponent(kept);
  // One below the start, because kept was part of that count: 1 at first, 2 with another, 0 now.
  EXPECT_EQ(manager()->getComponents().size(), before - 1);

  // The manager left the stranger alone, so the test drops the reference it got from new, and that
  // destroys it.
  stranger->_remove_ref();
  EXPECT_EQ(Probe::destroyed, destroyedBefore + 1);
}

}  // namespace
