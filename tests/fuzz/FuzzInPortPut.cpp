// The in-port provider's put and put_batch with any Any a peer could send:
// the bytes are a CDR encapsulation (byte-order octet, then TypeCode and
// value) read by the ORB's own unmarshalling, as a request argument would
// be. Whatever the Any holds, neither call may crash; a TimedLong it holds
// must reach the input port and, through the component's callback, the
// output port. A batch of TimedLong is decoded as one block: that must
// take or refuse exactly what the IDL's own decoding does, with the same
// samples, and its newest sample must reach both ports.

#include <cstdint>
#include <cstdio>

#include "component/DirectInOut.h"
#include "dataport/port/InPort.h"
#include "dataport/corba/InPortCorbaBatchProvider.h"
#include "dataport/corba/SequenceAny.h"
#include "dataport/port/OutPort.h"
#include "dataport/buffer/RingBuffer.h"
#include "fuzz/FuzzOrb.h"

namespace {

struct Rig {
  RTC::TimedLong inValue{};
  RTC::TimedLong outValue{};
  RTC::InPort<RTC::TimedLong, RTC::RingBuffer> in{"in", inValue, 64};
  RTC::OutPort<RTC::TimedLong, RTC::RingBuffer> out{"out", outValue, 8};
  DirectInOut<RTC::TimedLong> callback{out};
  RTC::InPortCorbaBatchProvider<RTC::TimedLong>* provider;
  Rig() {
    fuzz::orb();
    in.setOnWrite(&callback);
    provider = new RTC::InPortCorbaBatchProvider<RTC::TimedLong>(in);
  }
};

bool same(const RTC::TimedLong& a, const RTC::TimedLong& b) {
  return a.tm.sec == b.tm.sec && a.tm.nsec == b.tm.nsec && a.data == b.data;
}

// 1 when `extract` took a batch out, 0 when the Any holds none, -1 when
// its value could not be decoded.
template <class Extract>
int outcome(Extract extract) {
  try {
    return extract() ? 1 : 0;
  } catch (const CORBA::SystemException&) {
    return -1;
  } catch (const CORBA::UserException&) {
    return -1;
  }
}

// Takes a batch out of two copies of `any`, one by the IDL's decoding and
// one as a block, and stops the run where they disagree; then puts it in,
// which must bring its newest sample to both ports.
void checkBatch(Rig& rig, const CORBA::Any& any) {
  // Copies: an Any keeps the value that was once taken out of it.
  const CORBA::Any forIdl(any);
  const CORBA::Any forBlock(any);
  const RTC::TimedLongSeq* viaIdl = nullptr;
  const RTC::TimedLongSeq* viaBlock = nullptr;
  const int idl = outcome([&] { return forIdl >>= viaIdl; });
  const int block =
      outcome([&] { return RTC::SequenceAny<RTC::TimedLong>::extract(forBlock, viaBlock); });
  if (idl != block) __builtin_trap();
  if (idl == 1) {
    if (viaIdl->length() != viaBlock->length()) __builtin_trap();
    for (CORBA::ULong i = 0; i < viaIdl->length(); ++i)
      if (!same((*viaIdl)[i], (*viaBlock)[i])) __builtin_trap();
  }
  const CORBA::Any forPut(any);
  try {
    rig.provider->put_batch(forPut);
  } catch (const CORBA::SystemException&) {
    if (idl == 1) __builtin_trap();  // a batch that was read once reads again
    return;
  } catch (const CORBA::UserException&) {
    if (idl == 1) __builtin_trap();
    return;
  }
  if (idl == 1 && viaIdl->length() > 0) {
    const RTC::TimedLong& newest = (*viaIdl)[viaIdl->length() - 1];
    RTC::TimedLong stored{};
    RTC::TimedLong forwarded{};
    rig.in.peek(stored);
    rig.out.peek(forwarded);
    if (!same(stored, newest) || !same(forwarded, newest)) __builtin_trap();
  }
}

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
    if (!same(stored, *sample) || !same(forwarded, *sample)) __builtin_trap();
  }
  checkBatch(rig, any);
  return 0;
}
