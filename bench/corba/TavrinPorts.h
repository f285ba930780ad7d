#ifndef TAVRIN_BENCH_CORBA_TAVRINPORTS_H
#define TAVRIN_BENCH_CORBA_TAVRINPORTS_H

#include <string>

#include <DataPort.hh>
#include <RTC.hh>

namespace bench {

// How a bare benchmark peer, with no port object of its own, joins the
// component's "in" and "out" ports. Every method makes one connection
// through PortService::connect and throws std::runtime_error naming the
// step and the return code when the component refuses. Main thread only.
class TavrinPorts {
 public:
  explicit TavrinPorts(CORBA::Object_ptr component);

  // A push connection into "in"; returns the servant to put() samples to.
  RTC::InPortAny_ptr connectPushIntoIn();

  // A "CORBA_Any_Batch" push connection into "in"; returns the servant to
  // put_batch() samples to.
  RTC::InPortAnyBatch_ptr connectBatchIntoIn();

  // Makes "out" push every sample to `peer` with the given subscription
  // ("Flush" or "New"); returns the connector id.
  std::string connectOutToPeer(RTC::InPortAny_ptr peer, const std::string& subscription);

  // Makes "out" push every sample to `peer` in batches ("CORBA_Any_Batch",
  // subscription "Flush"); returns the connector id.
  std::string connectOutToBatchPeer(RTC::InPortAnyBatch_ptr peer);

  // A pull connection on "out"; returns the servant to get() from.
  RTC::OutPortAny_ptr connectPullFromOut();

 private:
  RTC::PortService_ptr port(const char* name);
  static CORBA::Object_ptr referenceEntry(const RTC::ConnectorProfile& prof, const char* key);
  RTC::ConnectorProfile profile(RTC::PortService_ptr port, const char* dataflow,
                                const char* interfaceType = "CORBA_Any");

  RTC::RTObject_var m_component;
  RTC::PortService_var m_in;
  RTC::PortService_var m_out;
};

}  // namespace bench

#endif
