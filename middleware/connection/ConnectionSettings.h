#ifndef TAVRIN_MIDDLEWARE_CONNECTIONSETTINGS_H
#define TAVRIN_MIDDLEWARE_CONNECTIONSETTINGS_H

#include "middleware/base/InternalHeader.h"

#include <string>
#include <vector>

#include <SDOPackage.hh>

namespace RTC {

// How a data connection moves samples, read from its properties after the
// port that runs the connection has checked and completed them.
struct ConnectionSettings {
  enum class Interface { Any, AnyBatch };
  enum class Flow { Push, Pull };
  enum class FullPolicy { Block, DropOldest };

  // "dataport.interface_type": "CORBA_Any" (one sample a call, the
  // default) or "CORBA_Any_Batch" (every sample, several a call).
  Interface interface = Interface::Any;
  enum class Subscription { Flush, New, Periodic };

  // "dataport.dataflow_type": "Push" (the out-port delivers) or "Pull"
  // (the in-port fetches). Default: Push.
  Flow flow = Flow::Push;
  // "dataport.subscription_type", for push: "Flush" pushes inside the
  // write, on the writer's thread; "New" hands the newest sample to the
  // connection's own thread; "Periodic" pushes the newest sample at
  // pushRate. Default: Flush.
  Subscription subscription = Subscription::Flush;
  // "dataport.push_rate", Hz, for Periodic. Default: 100.
  double pushRate = 100.0;
  // "dataport.pull_rate", Hz, for Pull. Default: 100.
  double pullRate = 100.0;
  // Batch connections: "dataport.buffer.length" samples may wait for the
  // peer (default 4096), "dataport.batch.max" go in one call (default
  // 1024); when the queue is full "dataport.buffer.full_policy" "block"
  // (default) makes the writer wait, "drop_oldest" drops the oldest.
  long bufferLength = 4096;
  long batchMax = 1024;
  FullPolicy fullPolicy = FullPolicy::Block;
  // "dataport.peer_loss_timeout", ms: a push connection that has failed
  // without a success for this long is ended (0: never). Default 30000.
  long peerLossTimeoutMs = 30000;

  static constexpr long kMaxBufferLength = 1 << 20;
  static constexpr long kMaxBatch = 65536;

  static ConnectionSettings from(const SDOPackage::NVList& properties);

  // Every "dataport." key of a connection's properties that this runtime
  // reads: the settings above, "dataport.data_type", and the references
  // that the ports of each interface type publish into the connection
  // ("dataport.corba_any.inport_ref", ...). A tool can refuse any other key
  // under "dataport." as a misspelling; keys of other prefixes belong to
  // whoever reads them.
  static const std::vector<std::string>& knownKeys();
  static bool isKnownKey(const std::string& key);

  // What decides how a connection moves samples, as one text: the
  // settings above as they take effect (defaults filled in, only those its
  // flow uses), its data type, and every other "dataport." string it was
  // given. Two connections between the same
  // ports with the same text are one connection made twice.
  static std::string effectiveText(const SDOPackage::NVList& properties);
};

}  // namespace RTC

#endif
