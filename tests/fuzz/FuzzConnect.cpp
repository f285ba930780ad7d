// Connection profiles as any peer could send them to connect(): a real
// DataOutPort and DataInPort over real typed ports, with the ports list,
// the id and the property list built from the bytes. Whatever is asked,
// connect must answer without crashing, a refused connection must leave
// no port half-connected, and an accepted one must carry a sample and end
// cleanly with disconnect.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "dataport/port/InPort.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "fuzz/FuzzOrb.h"
#include "middleware/base/NVUtil.h"

namespace {

// Stands behind an object reference that a profile may carry, so an entry naming it leads to a
// servant that answers. The value is dropped, since nothing here checks what arrives.
class Sink : public POA_RTC::InPortAny {
 public:
  void put(const CORBA::Any&) override {}
};

class Source : public POA_RTC::OutPortAny {
 public:
  // The caller takes over the returned Any, as the CORBA mapping has it for a returned pointer.
  // Inserting by reference copies the local sample, so it may go out of scope.
  CORBA::Any* get() override {
    auto* any = new CORBA::Any;
    RTC::TimedLong sample{};
    *any <<= sample;
    return any;
  }
};

// Built once, on the first input, and shared by all later ones. The values are declared before the
// ports because members are initialised in that order and the ports bind to them.
struct Rig {
  RTC::TimedLong inValue{};
  RTC::TimedLong outValue{};
  RTC::InPort<RTC::TimedLong, RTC::RingBuffer> in{"in", inValue, 64};
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> out{"out", outValue, 8};
  RTC::Properties inProps;
  RTC::Properties outProps;
  RTC::DataInPort* inPort;
  RTC::DataOutPort* outPort;
  CORBA::Object_var sink;
  CORBA::Object_var source;
  // Borrowed pointers: sink and source keep their own references alive. The trailing nil lets an
  // entry hold an object reference that refers to nothing.
  std::vector<CORBA::Object_ptr> objects;  // what an object-valued entry may hold

  Rig() {
    fuzz::orb();
    inPort = new RTC::DataInPort("in", in, inProps);
    outPort = new RTC::DataOutPort("out", out, outProps);
    inPort->activateObject();
    outPort->activateObject();
    auto* s = new Sink;
    PortableServer::ObjectId_var sid = fuzz::rootPoa()->activate_object(s);
    sink = fuzz::rootPoa()->id_to_reference(sid);
    auto* src = new Source;
    PortableServer::ObjectId_var rid = fuzz::rootPoa()->activate_object(src);
    source = fuzz::rootPoa()->id_to_reference(rid);
    objects = {sink.in(), source.in(), inPort->getPortRef(), outPort->getPortRef(),
               CORBA::Object::_nil()};
  }
};

// Names and values are drawn independently, so a rate may get "Push" and an interface type "nan".
const std::vector<std::string> kNames{
    "dataport.interface_type",      "dataport.dataflow_type",        "dataport.subscription_type",
    "dataport.push_rate",           "dataport.pull_rate",            "dataport.data_type",
    "dataport.corba_any.inport_ref", "dataport.corba_any.outport_ref", "connector.error",
    "port.port_type"};
const std::vector<std::string> kValues{
    "CORBA_Any", "corba_any", "Push", "Pull", "push", "PULL", "Flush", "New", "Periodic",
    "TimedLong", "TimedDouble", "100", "1e6", "1000001", "0", "-1", "nan", "inf", "0.5", ""};

std::size_t connections(RTC::PortBase* port) {
  RTC::ConnectorProfileList_var list = port->get_connector_profiles();
  return list->length();
}

}  // namespace

// State outlives an input, so each must end with no connections on either port; a leftover would
// make a later, innocent input trap. An empty input draws zeros: an empty profile offered to the
// in port.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  FuzzedDataProvider fdp(data, size);

  RTC::ConnectorProfile prof;
  prof.name = CORBA::string_dup("fuzz");
  const bool onOut = fdp.ConsumeBool();
  const unsigned portCount = fdp.ConsumeIntegralInRange<unsigned>(0, 3);
  prof.ports.length(portCount);
  for (unsigned i = 0; i < portCount; ++i) {
    // The list may repeat a port or omit the one that is asked. The last case needs the unchecked
    // narrow: a checked one would turn the sink into nil, the same as case 2.
    switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
      // The sequence releases its elements when prof goes, so it gets a reference of its own.
      case 0: prof.ports[i] = RTC::PortService::_duplicate(rig.outPort->getPortRef()); break;
      case 1: prof.ports[i] = RTC::PortService::_duplicate(rig.inPort->getPortRef()); break;
      case 2: prof.ports[i] = RTC::PortService::_nil(); break;
      // An object that is no port at all, passed off as one.
      default: prof.ports[i] = RTC::PortService::_unchecked_narrow(rig.sink); break;
    }
  }
  prof.connector_id =
      CORBA::string_dup(fdp.ConsumeBool() ? "" : fdp.ConsumeRandomLengthString(48).c_str());
  // Without the check for remaining bytes, a short input would be padded to 24 identical entries
  // with empty names.
  for (int n = 0; n < 24 && fdp.remaining_bytes() > 0; ++n) {
    const std::string name =
        fdp.ConsumeBool() ? kNames[fdp.ConsumeIntegralInRange<std::size_t>(0, kNames.size() - 1)]
                          : fdp.ConsumeRandomLengthString(40);
    CORBA::Any value;
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:
        value <<= kValues[fdp.ConsumeIntegralInRange<std::size_t>(0, kValues.size() - 1)].c_str();
        break;
      case 1: value <<= fdp.ConsumeRandomLengthString(40).c_str(); break;
      case 2:
        value <<= rig.objects[fdp.ConsumeIntegralInRange<std::size_t>(0, rig.objects.size() - 1)];
        break;
      case 3: value <<= fdp.ConsumeIntegral<CORBA::Long>(); break;
      // The provider draws finite numbers only; nan and inf get in as text.
      case 4: value <<= fdp.ConsumeFloatingPoint<CORBA::Double>(); break;
      default: break;  // an empty Any
    }
    const CORBA::ULong i = prof.properties.length();
    prof.properties.length(i + 1);
    prof.properties[i].name = CORBA::string_dup(name.c_str());
    prof.properties[i].value = value;
  }

  RTC::PortBase* port = onOut ? static_cast<RTC::PortBase*>(rig.outPort)
                              : static_cast<RTC::PortBase*>(rig.inPort);
  const RTC::ReturnCode_t rc = port->connect(prof);
  if (rc != RTC::RTC_OK) {
    // Refused: nothing of it stays behind on either port.
    if (connections(rig.outPort) != 0 || connections(rig.inPort) != 0) __builtin_trap();
    return 0;
  }
  RTC::TimedLong sample{};
  sample.data = 7;
  rig.out.write(sample);
  rig.in.write(sample);
  // Uses the id as it stands in prof after connect, which matters when the input left it empty.
  if (port->disconnect(prof.connector_id) != RTC::RTC_OK) __builtin_trap();
  if (connections(rig.outPort) != 0 || connections(rig.inPort) != 0) __builtin_trap();
  return 0;
}
