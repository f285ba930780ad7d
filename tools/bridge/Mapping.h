#ifndef TAVRIN_TOOLS_BRIDGE_MAPPING_H
#define TAVRIN_TOOLS_BRIDGE_MAPPING_H

#include <string>

namespace bridge {

// One entry of the bridge's `mappings:` list: a port of the bridge and the
// ROS 1 or DDS topic it is joined to.
struct Mapping {
  enum class Direction { ToRos, FromRos, ToDds, FromDds };

  // Its place in the list, from 1, for messages ("mapping 2 (port x)").
  int index = 0;
  Direction direction = Direction::ToRos;
  std::string port;
  // The topic as written in the file, and as it goes on the wire: the
  // resolved ROS 1 name ("/chatter"), or the DDS topic ROS 2 uses
  // ("rt/chatter").
  std::string topic;
  std::string wireTopic;
  // The message type as written ("std_msgs/Int32"), and its canonical
  // ROS 1 spelling, which picks the port's sample type.
  std::string type;
  std::string rosType;

  // ROS 1 options (qos: {queue_size, latch, tcp_nodelay}).
  int queueSize = 10;
  bool latch = false;
  bool tcpNoDelay = true;

  // DDS options, defaults as ROS 2's: reliable, keep last 10, volatile.
  bool reliable = true;
  bool keepAll = false;
  int depth = 10;
  bool transientLocal = false;
  // -1: ROS_DOMAIN_ID, else 0.
  int domain = -1;

  bool toBridge() const { return direction == Direction::FromRos || direction == Direction::FromDds; }
  bool ros() const { return direction == Direction::ToRos || direction == Direction::FromRos; }
  // "to_ros", "from_dds", ...
  std::string directionName() const;
  // "mapping 2 (port chatter_in)": how messages name it.
  std::string label() const;
};

}  // namespace bridge

#endif
