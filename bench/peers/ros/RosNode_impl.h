/*
 * Polls a caller's counter once a millisecond until it reaches the wanted number or the deadline
 * passes; as a template, its body must be visible to callers.
 */
#ifndef TAVRIN_BENCH_PEERS_ROS_ROSNODE_IMPL_H
#define TAVRIN_BENCH_PEERS_ROS_ROSNODE_IMPL_H

#include <unistd.h>

#include <stdexcept>

#include "bench/harness/BenchClock.h"

namespace bench {

template <typename Count>
void RosNode::await(Count count, unsigned want, const char* what, int timeoutMs) {
  const int64_t deadline = BenchClock::nowNs() + int64_t(timeoutMs) * 1000000;
  while (count() < want) {
    if (BenchClock::nowNs() > deadline)
      throw std::runtime_error(std::string("timed out waiting for ") + what);
    usleep(1000);
  }
}

}  // namespace bench

#endif
