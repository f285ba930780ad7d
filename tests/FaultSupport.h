#ifndef TAVRIN_TESTS_FAULTSUPPORT_H
#define TAVRIN_TESTS_FAULTSUPPORT_H

// What the fault, load and security tests share: a component process on a
// private naming service, the resource figures of a process, a sink that
// records every sample it gets, and the peer program's sink processes.

#include <gtest/gtest.h>

#include <omniORB4/CORBA.h>
#include <omniORB4/omniIOR.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectSupport.h"
#include "OrbFixture.h"
#include "ProcessFixture.h"
#include "middleware/naming/NamingService.h"

namespace fault {

inline const std::string kTrace = "callback DirectInOut called";

// Built with AddressSanitizer (so is the component under test, built in
// the same tree): freed memory is quarantined, and RSS only grows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Threads and resident memory of a live process, from /proc. anonKiB is
// the part of the resident set that the process allocated itself (heap,
// stacks); the rest is mostly the libraries' code, paged in as it runs.
struct Usage {
  long threads = -1;
  long rssKiB = -1;
  long anonKiB = -1;
};

inline Usage usageOf(pid_t pid) {
  Usage u;
  std::istringstream in(proc::readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string key;
  while (in >> key) {
    if (key == "Threads:") in >> u.threads;
    else if (key == "VmRSS:") in >> u.rssKiB;
    else if (key == "RssAnon:") in >> u.anonKiB;
    else in.ignore(1 << 12, '\n');
  }
  return u;
}

// An RTC::InPortAny in the test's own ORB that keeps the data of every
// sample put into it. Threads: put() on ORB threads; the readers on any.
class RecordingSink : public POA_RTC::InPortAny {
 public:
  RecordingSink() {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->activate_object(this);
    m_ref = orbtest::rootPoa()->id_to_reference(id);
  }
  ~RecordingSink() override = default;

  // Deactivates the object; the ORB frees the servant once no call uses it.
  static void retire(RecordingSink* sink) {
    PortableServer::ObjectId_var id = orbtest::rootPoa()->servant_to_id(sink);
    orbtest::rootPoa()->deactivate_object(id);
    sink->_remove_ref();
  }

  void put(const CORBA::Any& data) override {
    const RTC::TimedLong* sample = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (data >>= sample) {
      m_data.push_back(sample->data);
    } else {
      ++m_foreign;
    }
  }

  CORBA::Object_ptr ref() const { return m_ref.in(); }
  std::vector<long> data() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.size();
  }

 private:
  CORBA::Object_var m_ref;
  std::mutex m_mutex;
  std::vector<long> m_data;
  std::size_t m_foreign = 0;
};

// Lines of `text` that start with `prefix`.
inline std::size_t countPrefixed(const std::string& text, const std::string& prefix) {
  std::size_t n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

// True when `data` is exactly first, first+1, ..., first+n-1.
inline ::testing::AssertionResult isRun(const std::vector<long>& data, long first, long n) {
  if (static_cast<long>(data.size()) != n)
    return ::testing::AssertionFailure() << data.size() << " samples, expected " << n;
  for (long i = 0; i < n; ++i)
    if (data[static_cast<std::size_t>(i)] != first + i)
      return ::testing::AssertionFailure()
             << "sample " << i << " is " << data[static_cast<std::size_t>(i)] << ", expected "
             << first + i;
  return ::testing::AssertionSuccess();
}

// The IIOP addresses ("host:port") an object reference offers: the
// profile's own and every alternate address listed in its components.
inline std::vector<std::string> iiopAddresses(CORBA::Object_ptr obj) {
  std::vector<std::string> out;
  omniIOR* ior = obj->_PR_getobj()->_getIOR();
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    out.push_back(std::string(body.address.host) + ":" + std::to_string(body.address.port));
    for (CORBA::ULong c = 0; c < body.components.length(); ++c) {
      if (body.components[c].tag != IOP::TAG_ALTERNATE_IIOP_ADDRESS) continue;
      cdrEncapsulationStream s(body.components[c].component_data.get_buffer(),
                               body.components[c].component_data.length(), 1);
      CORBA::String_var host = s.unmarshalRawString();
      CORBA::UShort port;
      port <<= s;
      out.push_back(std::string(host.in()) + ":" + std::to_string(port));
    }
  }
  ior->release();
  return out;
}

// A test with a private naming service and helpers to start components
// and sink processes; everything started is stopped by PID at the end.
class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_naming.start()) << "omniNames did not start"; }

  void TearDown() override {
    for (RecordingSink* s : m_sinks) RecordingSink::retire(s);
    m_sinks.clear();
  }

  // Starts a TavrinComp bound at "Tavrin<index>.rtc" (the first one takes
  // index 0) and waits until it answers; `component` is nil when it does
  // not within 10 s.
  proc::Process startComponent(const std::string& tag, RTC::RTObject_var& component,
                               std::vector<std::string> extra = {},
                               const std::string& name = "Tavrin0.rtc") {
    std::vector<std::string> argv{proc::binDir() + "/TavrinComp", "--naming", m_naming.address()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc::Process p(argv, m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    component = waitForComponent(name);
    return p;
  }

  RTC::RTObject_ptr waitForComponent(const std::string& name,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    RTC::RTObject_var found;
    proc::waitUntil(
        [&] {
          try {
            CORBA::Object_var obj = ns().resolve(name);
            RTC::RTObject_var rtc = RTC::RTObject::_narrow(obj);
            if (CORBA::is_nil(rtc) || rtc->_non_existent()) return false;
            found = rtc._retn();
            return true;
          } catch (const RTC::NamingError&) {
            return false;
          } catch (const CORBA::SystemException&) {
            return false;
          }
        },
        limit);
    return found._retn();
  }

  RTC::NamingService& ns() {
    if (!m_ns) m_ns = std::make_unique<RTC::NamingService>(orbtest::orb(), m_naming.address());
    return *m_ns;
  }

  RecordingSink* newSink() {
    m_sinks.push_back(new RecordingSink);
    return m_sinks.back();
  }

  // Subscribes `peer` to the out port; returns the connection id.
  static std::string subscribe(RTC::PortService_ptr out, CORBA::Object_ptr peer,
                               const std::string& subscription = "Flush") {
    conn::Props props{{"dataport.interface_type", "CORBA_Any"},
                      {"dataport.dataflow_type", "Push"},
                      {"dataport.subscription_type", subscription}};
    if (subscription == "Periodic") props.push_back({"dataport.push_rate", "200"});
    RTC::ConnectorProfile prof = conn::profile({out}, props);
    conn::addObject(prof, "dataport.corba_any.inport_ref", peer);
    return conn::connect(out, prof);
  }

  // Starts a fault_peer in `mode` ("sink", "hang") and returns the objects
  // it serves, empty when it did not come up within 10 s.
  std::vector<CORBA::Object_var> startPeer(proc::Process& peer, const std::string& mode,
                                           const std::string& tag, int objects = 1) {
    const std::string iorFile = m_dir.file(tag + ".ior");
    peer = proc::Process({proc::binDir() + "/fault_peer", mode, "--ior-file", iorFile,
                          "--objects", std::to_string(objects)},
                         m_dir.file(tag + ".out"), m_dir.file(tag + ".err"));
    std::vector<CORBA::Object_var> refs;
    if (!proc::waitUntil([&] { return !proc::readFile(iorFile).empty(); })) return refs;
    std::istringstream in(proc::readFile(iorFile));
    std::string line;
    while (std::getline(in, line))
      refs.emplace_back(orbtest::orb()->string_to_object(line.c_str()));
    return refs;
  }

  proc::TempDir m_dir;
  proc::NamingServer m_naming{m_dir};
  std::unique_ptr<RTC::NamingService> m_ns;
  std::vector<RecordingSink*> m_sinks;
};

}  // namespace fault

#endif
