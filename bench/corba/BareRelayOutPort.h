#ifndef TAVRIN_BENCH_CORBA_BARERELAYOUTPORT_H
#define TAVRIN_BENCH_CORBA_BARERELAYOUTPORT_H

#include "bench/corba/BareRelayInPort.h"

namespace bench {

// The lower bound for a pull: get() returns the newest sample the relay's
// in-port has taken, in a new Any. Runs on ORB connection threads; the
// in-port servant outlives this one.
class BareRelayOutPort : public POA_RTC::OutPortAny {
 public:
  explicit BareRelayOutPort(const BareRelayInPort& in) : m_in(in) {}

  CORBA::Any* get() override {
    CORBA::Any* any = new CORBA::Any;
    *any <<= m_in.newest();
    return any;
  }

 private:
  const BareRelayInPort& m_in;
};

}  // namespace bench

#endif
