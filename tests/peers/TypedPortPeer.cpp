// A component process whose ports carry a sample type other than
// TimedLong, for the tests of tools that must handle any type.
//
//   typed_port_peer --type TYPE [MANAGER OPTIONS...]
//       TYPE is one of TimedDouble, TimedString, TimedDoubleSeq, TimedPose2D
//       (or TimedLong). Runs one component "TypedPeer" (bound as
//       TypedPeer0.rtc with the default name format) with a DataInPort
//       "in" and a DataOutPort "out" of that type: every sample written
//       into "in" is forwarded, inside that write, to "out". The other
//       options are the runtime's own (--naming HOST:PORT, ...).
//
// Bad arguments: a one-line message on standard error and exit status 2.

#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <BasicDataType.hh>

#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OnWrite.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "middleware/runtime/DataFlowComponentBase.h"
#include "middleware/runtime/Factory.h"
#include "middleware/runtime/Manager.h"
#include "middleware/base/Properties.h"

namespace {

const char* peerSpec[] = {
    "implementation_id", "TypedPeer",
    "type_name",         "TypedPeer",
    "description",       "Forwards samples of one type from its in-port to its out-port",
    "version",           "0.1",
    "vendor",            "Halvic",
    "category",          "Test",
    "activity_type",     "SPORADIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};

// Hands every sample written into the in-port to the out-port.
template <class T>
class Forward : public RTC::OnWrite<T> {
 public:
  explicit Forward(RTC::OutPort<T, RTC::RingBuffer>& target) : m_target(target) {}
  void operator()(const T& value) override { m_target.write(value); }

 private:
  RTC::OutPort<T, RTC::RingBuffer>& m_target;
};

template <class T>
class TypedPeer : public RTC::DataFlowComponentBase {
 public:
  explicit TypedPeer(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager),
        m_inPort("in", m_inValue, 64),
        m_outPort("out", m_outValue, 8),
        m_forward(m_outPort) {
    m_properties["port.dataport.in.tcp_any"];
    registerPort(*new RTC::DataInPort("in", m_inPort, m_properties.getNode("port.dataport.in.tcp_any")));
    m_properties["port.dataport.out.tcp_any"];
    registerPort(
        *new RTC::DataOutPort("out", m_outPort, m_properties.getNode("port.dataport.out.tcp_any")));
    m_inPort.setOnWrite(&m_forward);
  }

  RTC::ReturnCode_t onInitialize() override { return RTC::RTC_OK; }

 private:
  T m_inValue{};
  RTC::InPort<T, RTC::RingBuffer> m_inPort;
  T m_outValue{};
  RTC::OutPort<T, RTC::RingBuffer> m_outPort;
  Forward<T> m_forward;
};

// The factory of the peer for one sample type.
struct PeerFactory {
  RTC::FactoryNewFunc create = nullptr;
  RTC::FactoryDeleteFunc destroy = nullptr;
};

template <class T>
PeerFactory factoryOf() {
  return {RTC::Create<TypedPeer<T>>, RTC::Delete<TypedPeer<T>>};
}

}  // namespace

int main(int argc, char** argv) {
  std::string type;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--type" && i + 1 < argc) {
      type = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  PeerFactory factory;
  if (type == "TimedLong") factory = factoryOf<RTC::TimedLong>();
  else if (type == "TimedDouble") factory = factoryOf<RTC::TimedDouble>();
  else if (type == "TimedString") factory = factoryOf<RTC::TimedString>();
  else if (type == "TimedDoubleSeq") factory = factoryOf<RTC::TimedDoubleSeq>();
  else if (type == "TimedPose2D") factory = factoryOf<RTC::TimedPose2D>();
  else {
    std::cerr << "typed_port_peer: --type needs TimedLong, TimedDouble, TimedString, "
                 "TimedDoubleSeq or TimedPose2D"
              << (type.empty() ? std::string() : ", not '" + type + "'") << std::endl;
    return 2;
  }
  rest.push_back(nullptr);
  int restCount = static_cast<int>(rest.size()) - 1;
  RTC::Manager* manager = RTC::Manager::init(restCount, rest.data());
  if (manager == nullptr) return 2;
  manager->setModuleInitProc([factory](RTC::Manager* m) {
    RTC::Properties profile(peerSpec, std::numeric_limits<std::int64_t>::max());
    m->registerFactory(profile, factory.create, factory.destroy);
    m->createComponent("TypedPeer");
  });
  manager->activateManager();
  manager->runManager(false);
  return 0;
}
