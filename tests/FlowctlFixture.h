#ifndef TAVRIN_TESTS_FLOWCTLFIXTURE_H
#define TAVRIN_TESTS_FLOWCTLFIXTURE_H

// What the tests of flowctl against real processes share: a private
// omniNames, TavrinComp processes waited for until they are bound and
// answer, flowctl run against that naming service (to its end, or left
// running), and the ports of a component looked up through its own CORBA
// interface. Everything started is stopped by its PID at the end.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <RTC.hh>

#include "OrbFixture.h"
#include "NamingFixture.h"
#include "ProcessFixture.h"
#include "middleware/naming/NamingService.h"

namespace flowctltest {

// flowctl's command line, reaching the naming service at `naming`.
inline std::vector<std::string> commandLine(const std::string& naming,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> argv{proc::binDir() + "/flowctl", "--naming", naming};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace flowctltest

class FlowctlFixture : public NamingFixture {
 protected:
  // Starts TavrinComp (with `extra` options) and waits until it is bound
  // as `name` and answers.
  proc::Process& startComponent(const std::string& name,
                                const std::vector<std::string>& extra = {}) {
    static int started = 0;
    const std::string tag = name + "-" + std::to_string(++started);
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--naming", m_naming.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_components.emplace_back(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    proc::Process& p = m_components.back();
    EXPECT_TRUE(waitUntilBound(name)) << name << " did not come up: " << p.err();
    return p;
  }

  // True once an object bound as `name` answers; false at the wait's end.
  bool waitUntilBound(const std::string& name) {
    return proc::waitUntil([&] {
      try {
        CORBA::Object_var obj = ns().resolve(name);
        return !obj->_non_existent();
      } catch (...) {
        return false;
      }
    });
  }

  std::vector<std::string> flowctlArgs(const std::vector<std::string>& args) const {
    return flowctltest::commandLine(m_naming.address(), args);
  }

  proc::RunResult flowctl(const std::vector<std::string>& args) const {
    return proc::run(flowctlArgs(args), m_dir);
  }

  // A flowctl left running (echo, hz), stopped by PID at the end at the latest.
  proc::Process& startFlowctl(const std::vector<std::string>& args, const std::string& tag) {
    m_tools.emplace_back(flowctlArgs(args), m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    return m_tools.back();
  }

  // `component`'s port `name`, by its full name ("Tavrin0.out") or the
  // short one users write ("out").
  RTC::PortService_ptr port(const std::string& component, const std::string& name) {
    CORBA::Object_var obj = ns().resolve(component);
    RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
    RTC::PortServiceList_var ports = rtc->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      RTC::PortProfile_var profile = ports[i]->get_port_profile();
      const std::string full = static_cast<const char*>(profile->name);
      if (full == name || full.substr(full.rfind('.') + 1) == name)
        return RTC::PortService::_duplicate(ports[i]);
    }
    ADD_FAILURE() << component << " has no port " << name;
    return RTC::PortService::_nil();
  }

  // Destroyed before the naming server, tools before components: each
  // stopped by its PID if the test did not end it.
  std::deque<proc::Process> m_components;
  std::deque<proc::Process> m_tools;
};

#endif
