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
  enum class Flow { Push, Pull };
  enum class FullPolicy { Block, DropOldest };

  // "dataport.interface_type" as the transport that registered it spells
  // it, or the default type when the connection names none (or one that no
  // transport of this process serves, which the port then refuses).
  std::string interfaceType;
  // The type carries several samples a call (its connections queue).
  bool batched = false;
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
  // "dataport.call_timeout", ms: the longest one call of this connection
  // waits for its peer (0, the default: the process's call time-out). An
  // observer that only queues what it gets asks for a short one, so that
  // a stopped observer is found out, and skipped, early.
  long callTimeoutMs = 0;

  static constexpr long kMaxBufferLength = 1 << 20;
  static constexpr long kMaxBatch = 65536;

  static ConnectionSettings from(const SDOPackage::NVList& properties);

  // The "dataport." settings of a connection that this runtime reads: the
  // settings above and "dataport.data_type".
  static const std::vector<std::string>& knownKeys();
  // A reference that the ports of an interface type publish into a
  // connection (or that is given for a bare peer): every transport names
  // them "dataport.TYPE.NAME_ref", TYPE its interface type in lower case.
  static bool isTransportReference(const std::string& key);
  // A key this runtime reads: a setting, a transport's reference, or a key
  // of another prefix (which belongs to whoever reads it). A tool can
  // refuse any other key under "dataport." as a misspelling.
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
