#ifndef TAVRIN_TESTS_BRIDGEFIXTURE_H
#define TAVRIN_TESTS_BRIDGEFIXTURE_H

// What the bridge's process tests share: a private ROS master (Debian's
// rosmaster) on a free loopback port, a DDS domain of the test's own, the
// bridge process started on a params file, ROS's command-line tools
// (rostopic) and the bridge's health entries read from its profile.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <RTC.hh>

#include "FlowctlFixture.h"
#include "ProcessFixture.h"
#include "middleware/base/NVUtil.h"

class BridgeFixture : public FlowctlFixture {
 protected:
  void SetUp() override {
    FlowctlFixture::SetUp();
    const std::string rosHome = m_dir.file("ros");
    mkdir(rosHome.c_str(), 0755);
    // Every process the test starts takes these: ROS tools and the bridge
    // reach the private master through loopback only.
    setenv("ROS_MASTER_URI", masterUri().c_str(), 1);
    setenv("ROS_IP", "127.0.0.1", 1);
    unsetenv("ROS_HOSTNAME");
    setenv("ROS_HOME", rosHome.c_str(), 1);
    setenv("ROS_LOG_DIR", (rosHome + "/log").c_str(), 1);
    // A domain of this test's own, away from other tests on the machine;
    // the bridge's default loopback configuration, which the test's own
    // participants copy.
    setenv("ROS_DOMAIN_ID", std::to_string(domainId()).c_str(), 1);
    unsetenv("CYCLONEDDS_URI");
  }

  static int domainId() { return 1 + static_cast<int>(getpid() % 200); }

  std::string masterUri() const { return "http://127.0.0.1:" + std::to_string(m_masterPort); }

  void startMaster() {
    m_master = proc::Process({"/usr/bin/rosmaster", "--core", "-p", std::to_string(m_masterPort)},
                             m_dir.file("rosmaster.out"), m_dir.file("rosmaster.err"));
    ASSERT_TRUE(proc::waitUntil([this] { return proc::portAnswers(m_masterPort); }))
        << "rosmaster did not start: " << m_master.err();
  }
  void killMaster() { m_master.kill(); }

  // Writes `yaml` as the params file and starts BridgeComp on it, waiting
  // until Bridge0.rtc answers.
  proc::Process& startBridge(const std::string& yaml) {
    const std::string params = m_dir.file("bridge.yaml");
    std::ofstream(params) << yaml;
    m_components.emplace_back(
        std::vector<std::string>{proc::binDir() + "/BridgeComp", "--naming", m_naming.address(),
                                 "--params-file", params},
        m_dir.file("bridge.out"), m_dir.file("bridge.err"));
    proc::Process& p = m_components.back();
    EXPECT_TRUE(waitUntilBound("Bridge0.rtc")) << "the bridge did not come up: " << p.err();
    return p;
  }

  // rostopic with `args`, left running (stopped by PID at the end).
  proc::Process& rostopic(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv{"/usr/bin/rostopic"};
    argv.insert(argv.end(), args.begin(), args.end());
    m_tools.emplace_back(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    return m_tools.back();
  }

  // The bridge's profile entry bridge.PORT.KEY; "" when it has none.
  std::string health(const std::string& port, const std::string& key) {
    try {
      if (CORBA::is_nil(m_bridge)) {
        CORBA::Object_var obj = ns().resolve("Bridge0.rtc");
        m_bridge = RTC::RTObject::_narrow(obj);
      }
      RTC::ComponentProfile_var profile = m_bridge->get_component_profile();
      return NVUtil::toString(profile->properties, ("bridge." + port + "." + key).c_str());
    } catch (const CORBA::Exception&) {
      return "";
    }
  }
  bool waitHealth(const std::string& port, const std::string& key, const std::string& value) {
    return proc::waitUntil([&] { return health(port, key) == value; });
  }

  // Whether a live object is bound as `name` now.
  bool bound(const std::string& name) {
    try {
      CORBA::Object_var obj = ns().resolve(name);
      return !obj->_non_existent();
    } catch (...) {
      return false;
    }
  }

  // Whether a flowctl echo (or any peer) is connected to the bridge's port.
  bool portConnected(const std::string& name) {
    RTC::PortService_var p = port("Bridge0.rtc", name);
    if (CORBA::is_nil(p)) return false;
    RTC::ConnectorProfileList_var list = p->get_connector_profiles();
    return list->length() > 0;
  }

  // The first line of `process`'s output once it has one.
  static std::string firstLine(proc::Process& process) {
    std::string line;
    proc::waitUntil([&] {
      const std::string out = process.out();
      const auto end = out.find('\n');
      if (end == std::string::npos) return false;
      line = out.substr(0, end);
      return true;
    });
    return line;
  }

  int m_masterPort = proc::freePort();
  RTC::RTObject_var m_bridge;
  proc::Process m_master;
};

#endif
