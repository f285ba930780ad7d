// The in-port provider's put with any Any a peer could send: the bytes are
// a CDR encapsulation (byte-order octet, then TypeCode and value) read by
// the ORB's own unmarshalling, as a request argument would be. Whatever
// the Any holds, put must not crash, and a TimedLong it holds must reach
// the input port and, through the component's callback, the output port.

#include <cstdint>
#include <cstdio>

#include "component/DirectInOut.h"
#include "dataport/InPort.h"
#include "dataport/InPortCorbaProvider.h"
#include "dataport/OutPort.h"
#include "dataport/RingBuffer.h"
#include "fuzz/FuzzOrb.h"

namespace {

struct Rig {
  RTC::TimedLong inValue{};
  RTC::TimedLong outValue{};
  RTC::InPort<RTC::TimedLong, RTC::RingBuffer> in{"in", inValue, 64};
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> out{"out", outValue, 8};
  DirectInOut<RTC::TimedLong> callback{out};
  RTC::InPortCorbaProvider<RTC::TimedLong>* provider;
  Rig() {
    fuzz::orb();
    in.setOnWrite(&callback);
    provider = new RTC::InPortCorbaProvider<RTC::TimedLong>(in);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The callback's trace lines are not what is looked at here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  if (size == 0 || size > (1u << 20)) return 0;
  CORBA::Any any;
  try {
    cdrEncapsulationStream stream(data, static_cast<CORBA::ULong>(size), 1);
    any <<= stream;
  } catch (const CORBA::SystemException&) {
    return 0;  // refused by the ORB: never reaches the provider
  } catch (const omniORB::fatalException&) {
    // The ORB's own consistency check (a fixed type of more than 31
    // digits); its request loop turns this into an error reply too.
    return 0;
  } catch (const CORBA::UserException&) {
    // A TypeCode the ORB takes in but cannot use (a union whose default
    // member is past its members raises TypeCode::Bounds); its request
    // loop answers such a call with an error too.
    return 0;
  }
  // Read from memory, the ORB decodes the value only when it is taken out
  // of the Any; a value shorter than its TypeCode says fails then, with a
  // system exception that the ORB would send back to the peer.
  const RTC::TimedLong* sample = nullptr;
  bool isSample = false;
  try {
    isSample = any >>= sample;
  } catch (const CORBA::SystemException&) {
  } catch (const CORBA::UserException&) {
  }
  try {
    rig.provider->put(any);
  } catch (const CORBA::SystemException&) {
    if (isSample) __builtin_trap();  // a sample that was read once reads again
    return 0;
  } catch (const CORBA::UserException&) {
    if (isSample) __builtin_trap();
    return 0;
  }
  if (isSample) {
    RTC::TimedLong stored{};
    RTC::TimedLong forwarded{};
    rig.in.peek(stored);
    rig.out.peek(forwarded);
    auto same = [sample](const RTC::TimedLong& s) {
      return s.tm.sec == sample->tm.sec && s.tm.nsec == sample->tm.nsec && s.data == sample->data;
    };
    if (!same(stored) || !same(forwarded)) __builtin_trap();
  }
  return 0;
}
