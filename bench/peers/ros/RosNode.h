#ifndef TAVRIN_BENCH_PEERS_ROS_ROSNODE_H
#define TAVRIN_BENCH_PEERS_ROS_ROSNODE_H

#include <string>

namespace bench {

// Process-wide set-up of a benchmark node: joins the master named by
// ROS_MASTER_URI (the driver points it, ROS_IP and ROS_HOSTNAME at
// loopback), with a unique name, no /rosout publisher and no SIGINT
// handler of the library's own. Call once, on the main thread, before any
// node handle exists.
class RosNode {
 public:
  static void init(int& argc, char** argv, const std::string& baseName);

  // Waits until `count()` reaches `want`; throws std::runtime_error naming
  // `what` after `timeoutMs`.
  template <typename Count>
  static void await(Count count, unsigned want, const char* what, int timeoutMs = 20000);
};

}  // namespace bench

#include "RosNode_impl.h"

#endif
