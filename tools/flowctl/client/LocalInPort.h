#ifndef TAVRIN_TOOLS_FLOWCTL_LOCALINPORT_H
#define TAVRIN_TOOLS_FLOWCTL_LOCALINPORT_H

#include <string>

#include <DataPort.hh>

#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/SampleSink.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// Serves a SampleSink in the tool's POA for as long as this object lives,
// so that a component can be connected to push into the tool.
//
// Threads: main thread only (the sink itself is reached by ORB threads).
class LocalInPort {
 public:
  explicit LocalInPort(Session& session);
  // Closes the sink and takes it out of the POA; the servant itself goes
  // once the last request in flight has returned.
  ~LocalInPort();

  LocalInPort(const LocalInPort&) = delete;
  LocalInPort& operator=(const LocalInPort&) = delete;

  SampleSink& sink() { return *m_sink; }
  RTC::InPortAnyBatch_ptr reference() const { return m_ref.in(); }

  // What a connection needs to have an out-port push into this in-port:
  // one sample a call ("CORBA_Any"), with `subscription` "flush", "new"
  // or "periodic" (the port's own push rate), naming `dataType` unless
  // it is "".
  PortConnection::Properties pushProperties(const std::string& subscription,
                                            const std::string& dataType) const;

  // What an observer connects with unless told otherwise: every sample, in
  // batches ("CORBA_Any_Batch", pushed with the flush subscription), the
  // port dropping the oldest (counted) once the tool falls a whole queue
  // behind, so that the writer never waits for the tool.
  PortConnection::Properties batchProperties(const std::string& dataType) const;

  // The properties an observer connects `port` with for `subscription`:
  // "batch" is batchProperties(), and so is "" when the port serves
  // batches; "" is `fallback` otherwise; the rest as pushProperties().
  PortConnection::Properties observerProperties(const std::string& subscription,
                                                const PortHandle& port,
                                                const std::string& fallback = "new") const;

 private:
  PortableServer::POA_var m_poa;
  PortableServer::Servant_var<SampleSink> m_sink;
  PortableServer::ObjectId_var m_id;
  RTC::InPortAnyBatch_var m_ref;
};

}  // namespace flowctl

#endif
