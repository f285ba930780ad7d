#ifndef TAVRIN_BENCH_PEERS_ROS_TIMEDLONGMSG_H
#define TAVRIN_BENCH_PEERS_ROS_TIMEDLONGMSG_H

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <ros/message_traits.h>
#include <ros/serialization.h>

namespace bench_peers {

// The benchmark's 12-byte payload as a topic message. The traits below are
// what message generation would have produced for the definition
// "uint32 sec / uint32 nsec / int32 data"; written by hand so that the
// bench needs no message build step.
struct TimedLongMsg {
  uint32_t sec = 0;
  uint32_t nsec = 0;
  int32_t data = 0;

  typedef boost::shared_ptr<TimedLongMsg> Ptr;
  typedef boost::shared_ptr<TimedLongMsg const> ConstPtr;
};

}  // namespace bench_peers

namespace ros {
namespace message_traits {

template <>
struct IsMessage<bench_peers::TimedLongMsg> : TrueType {};
template <>
struct IsMessage<const bench_peers::TimedLongMsg> : TrueType {};
template <>
struct IsFixedSize<bench_peers::TimedLongMsg> : TrueType {};
template <>
struct IsFixedSize<const bench_peers::TimedLongMsg> : TrueType {};

template <>
struct MD5Sum<bench_peers::TimedLongMsg> {
  // md5 of the definition text, as the wire handshake expects.
  static const char* value() { return "661ba0bb180e1c92f57c84839f4c5f8b"; }
  static const char* value(const bench_peers::TimedLongMsg&) { return value(); }
};

template <>
struct DataType<bench_peers::TimedLongMsg> {
  static const char* value() { return "bench_peers/TimedLongMsg"; }
  static const char* value(const bench_peers::TimedLongMsg&) { return value(); }
};

template <>
struct Definition<bench_peers::TimedLongMsg> {
  static const char* value() { return "uint32 sec\nuint32 nsec\nint32 data\n"; }
  static const char* value(const bench_peers::TimedLongMsg&) { return value(); }
};

}  // namespace message_traits

namespace serialization {

template <>
struct Serializer<bench_peers::TimedLongMsg> {
  template <typename Stream, typename T>
  inline static void allInOne(Stream& stream, T m) {
    stream.next(m.sec);
    stream.next(m.nsec);
    stream.next(m.data);
  }
  ROS_DECLARE_ALLINONE_SERIALIZER
};

}  // namespace serialization
}  // namespace ros

#endif
