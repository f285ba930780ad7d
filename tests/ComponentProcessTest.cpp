// A real TavrinComp against a real naming service: registration, its
// profile, shut-down by signal and by remote exit, command-line errors and
// life without a naming service.

#include <gtest/gtest.h>

#include <RTC.hh>

#include "OrbFixture.h"
#include "NamingFixture.h"
#include "ProcessFixture.h"
#include "middleware/base/NVUtil.h"
#include "middleware/naming/NamingService.h"

namespace {

class ComponentProcessTest : public NamingFixture {
 protected:
  // The tag names the output files. A test that starts several processes gives each its own tag,
  // so that comp.err() shows the output of the right one.
  proc::Process startComponent(std::vector<std::string> extra = {}, const std::string& tag = "c") {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--naming", m_naming.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return proc::Process(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
  }

  // The object bound at `name`, once it is bound and answers; nil if that
  // does not happen within 10 s.
  CORBA::Object_ptr waitForName(const std::string& name) {
    // Stays nil unless an attempt succeeds, so a timeout returns nil. The caller owns the result
    // and should hold it in a _var.
    CORBA::Object_var found;
    proc::waitUntil([&] {
      try {
        CORBA::Object_var obj = ns().resolve(name);
        // A name can resolve although its process is dead, so the object itself is asked. A failed
        // call throws a system exception, which counts as not ready yet and leads to another try.
        if (obj->_non_existent()) return false;
        found = obj._retn();
        return true;
      } catch (const RTC::NamingError&) {
        return false;
      } catch (const CORBA::SystemException&) {
        return false;
      }
    });
    return found._retn();
  }

  // Tells only whether the name has a binding, not whether anything answers behind it. That is
  // what the shut-down tests need, since a binding left behind by an ended process must count as
  // bound.
  bool isBound(const std::string& name) {
    try {
      CORBA::Object_var obj = ns().resolve(name);
      return true;
    } catch (const RTC::NamingError&) {
      return false;
    }
  }

};

TEST_F(ComponentProcessTest, RegistersAndShowsItsProfileAndPorts) {
  proc::Process comp = startComponent();
  CORBA::Object_var obj = waitForName("Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(obj)) << comp.err();
  RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
  ASSERT_FALSE(CORBA::is_nil(rtc));

  RTC::ComponentProfile_var profile = rtc->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Tavrin0");
  EXPECT_STREQ(profile->type_name, "Tavrin");
  const std::vector<std::pair<const char*, const char*>> expected{
      {"implementation_id", "Tavrin"}, {"type_name", "Tavrin"},
      {"description", "Tavrin component"}, {"version", "0.1"},
      {"vendor", "Halvic"}, {"category", "Generic"},
      {"activity_type", "SPORADIC"}, {"kind", "DataFlowComponent"},
      {"max_instance", "10"}, {"language", "C++"}, {"lang_type", "compile"},
      // The path it registered itself under, to tell its own name from one taken over.
      {"naming.registered_as", "Tavrin0.rtc"}};
  // Then the reference of its parameter service; Tavrin declares no
  // parameter and no timer, so neither list is there.
  ASSERT_EQ(profile->properties.length(), expected.size() + 1);
  for (CORBA::ULong i = 0; i < expected.size(); ++i) {
    EXPECT_STREQ(profile->properties[i].name, expected[i].first);
    EXPECT_TRUE(NVUtil::isStringValue(profile->properties, expected[i].first, expected[i].second))
        << expected[i].first;
  }
  EXPECT_STREQ(profile->properties[expected.size()].name, "parameters.service");
  CORBA::Object_var service = NVUtil::findObject(profile->properties, "parameters.service");
  EXPECT_FALSE(CORBA::is_nil(service));

  RTC::PortServiceList_var ports = rtc->get_ports();
  ASSERT_EQ(ports->length(), 2u);
  RTC::PortProfile_var in = ports[0u]->get_port_profile();
  RTC::PortProfile_var out = ports[1u]->get_port_profile();
  EXPECT_STREQ(in->name, "in");
  EXPECT_STREQ(out->name, "out");
  EXPECT_TRUE(NVUtil::isStringValue(in->properties, "port.port_type", "DataInPort"));
  EXPECT_TRUE(NVUtil::isStringValue(out->properties, "port.port_type", "DataOutPort"));
  EXPECT_TRUE(NVUtil::isStringValue(in->properties, "dataport.data_type", "TimedLong"));
  EXPECT_TRUE(in->owner->_is_equivalent(rtc));

  // The execution context runs the component's lifecycle.
  RTC::ExecutionContextList_var ecs = rtc->get_owned_contexts();
  ASSERT_EQ(ecs->length(), 1u);
  EXPECT_TRUE(rtc->is_alive(ecs[0u]));
  EXPECT_EQ(ecs[0u]->get_component_state(rtc), RTC::ACTIVE_STATE);
  EXPECT_EQ(ecs[0u]->deactivate_component(rtc), RTC::RTC_OK);
  EXPECT_EQ(ecs[0u]->get_component_state(rtc), RTC::INACTIVE_STATE);
  EXPECT_EQ(ecs[0u]->deactivate_component(rtc), RTC::PRECONDITION_NOT_MET);
  EXPECT_EQ(ecs[0u]->activate_component(rtc), RTC::RTC_OK);
}

TEST_F(ComponentProcessTest, SignalsEndTheProcessCleanlyAndUnbindTheName) {
  // Each signal gets a fresh process, and both rounds expect the name Tavrin0.rtc, so the second
  // also needs the name to be available again.
  for (int sig : {SIGTERM, SIGINT}) {
    proc::Process comp = startComponent({}, "sig" + std::to_string(sig));
    CORBA::Object_var obj = waitForName("Tavrin0.rtc");
    ASSERT_FALSE(CORBA::is_nil(obj)) << comp.err();
    comp.signal(sig);
    auto code = comp.exitCode(std::chrono::seconds(5));
    ASSERT_TRUE(code.has_value()) << "still running after the signal " << sig;
    EXPECT_EQ(*code, 0);
    // Checked after the process has ended, so the unbinding must be part of its shut-down and
    // needs no further waiting.
    EXPECT_FALSE(isBound("Tavrin0.rtc"));
    EXPECT_EQ(comp.err(), "") << "standard error is quiet unless --verbose";
  }
}

TEST_F(ComponentProcessTest, RemoteExitEndsTheProcess) {
  proc::Process comp = startComponent();
  CORBA::Object_var obj = waitForName("Tavrin0.rtc");
  ASSERT_FALSE(CORBA::is_nil(obj));
  RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
  // The call must return normally, so the process has to send its reply before it goes down.
  EXPECT_EQ(rtc->exit(), RTC::RTC_OK);
  auto code = comp.exitCode(std::chrono::seconds(5));
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(isBound("Tavrin0.rtc"));
}

TEST_F(ComponentProcessTest, SecondProcessTakesTheNextNameAndStaleBindingsAreReplaced) {
  proc::Process first = startComponent({}, "first");
  // The second process starts only when the first is bound and answers. Started together, either
  // could take Tavrin0.
  ASSERT_FALSE(CORBA::is_nil(CORBA::Object_var(waitForName("Tavrin0.rtc"))));
  proc::Process second = startComponent({}, "second");
  CORBA::Object_var secondObj = waitForName("Tavrin1.rtc");
  ASSERT_FALSE(CORBA::is_nil(secondObj)) << second.err();
  RTC::RTObject_var secondRtc = RTC::RTObject::_narrow(secondObj);
  RTC::ComponentProfile_var profile = secondRtc->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Tavrin1");

  // A process that dies without unbinding leaves a binding nobody answers;
  // the next process takes that name over.
  first.kill();
  proc::Process third = startComponent({}, "third");
  CORBA::Object_var replaced;
  // The dead process's binding may still be there at first, so resolving is not enough. Only a
  // profile call that succeeds ends the wait, and with the first process gone the answer must come
  // from its replacement.
  ASSERT_TRUE(proc::waitUntil([&] {
    try {
      CORBA::Object_var obj = ns().resolve("Tavrin0.rtc");
      RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
      RTC::ComponentProfile_var p = rtc->get_component_profile();
      return true;
    } catch (...) {
      return false;
    }
  })) << third.err();
}

TEST_F(ComponentProcessTest, WithoutNamingServiceItWarnsOnceAndKeepsServing) {
  const int deadPort = proc::freePort();
  // With no naming service to ask, this file is the test's way to get the object's reference.
  const std::string ior = m_dir.file("tavrin.ior");
  proc::Process comp({proc::binDir() + "/TavrinComp", "--naming",
                      "127.0.0.1:" + std::to_string(deadPort), "--ior-file", ior},
                     m_dir.file("lonely.out"), m_dir.file("lonely.err"));
  ASSERT_TRUE(proc::waitUntil([&] { return !proc::readFile(ior).empty(); })) << comp.err();
  std::string text = proc::readFile(ior);
  // Cuts the trailing newlines so that only the reference is parsed. If the text were nothing but
  // newlines, npos + 1 wraps to 0 and the whole string is erased.
  text.erase(text.find_last_not_of("\n") + 1);
  CORBA::Object_var obj = orbtest::orb()->string_to_object(text.c_str());
  RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
  RTC::ComponentProfile_var profile = rtc->get_component_profile();
  EXPECT_STREQ(profile->instance_name, "Tavrin0");
  EXPECT_TRUE(comp.running());

  const std::string err = comp.err();
  EXPECT_NE(err.find("warning"), std::string::npos) << err;
  EXPECT_NE(err.find("does not answer"), std::string::npos) << err;
  // Counting newlines checks that the warning takes one line and is not repeated for each failed
  // attempt up to this point.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(ComponentProcessTest, BadCommandLinesGiveOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string mention;
  };
  // Each case pairs the arguments with the option the message must name. They cover an unknown
  // option, malformed or out-of-range values (99999 is above the highest port, 65535), an ORB
  // option without its value and a switch given an unusable one.
  const std::vector<Case> cases{
      {{"--bogus"}, "--bogus"},
      {{"--exec-rate", "abc"}, "--exec-rate"},
      {{"--exec-rate", "-5"}, "--exec-rate"},
      {{"--naming", "host:99999"}, "--naming"},
      {{"--naming", "bad host"}, "--naming"},
      {{"--call-timeout", "0"}, "--call-timeout"},
      {{"--name-format", ""}, "--name-format"},
      {{"-ORBendPoint"}, "-ORBendPoint"},
      {{"--no-naming=x"}, "--no-naming"},
      {{"--no-naming=maybe"}, "--no-naming"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const proc::RunResult r = proc::run(argv, m_dir);
    EXPECT_EQ(r.code, 2) << c.args[0];
    // Exactly one newline means one complete line: a usage text printed after the error would fail
    // here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
