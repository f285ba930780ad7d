#ifndef TAVRIN_MIDDLEWARE_CONNECTIONSETTINGS_H
#define TAVRIN_MIDDLEWARE_CONNECTIONSETTINGS_H

#include <string>

#include <SDOPackage.hh>

namespace RTC {

// How a data connection moves samples, read from its properties after the
// port that runs the connection has checked and completed them.
struct ConnectionSettings {
  enum class Flow { Push, Pull };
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

  static ConnectionSettings from(const SDOPackage::NVList& properties);
};

}  // namespace RTC

#endif
