#ifndef TAVRIN_TOOLS_BRIDGE_SAMPLETRAITS_H
#define TAVRIN_TOOLS_BRIDGE_SAMPLETRAITS_H

#include <BasicDataType.hh>
#include <geometry_msgs/Pose2D.h>
#include <std_msgs/Float64.h>
#include <std_msgs/Int32.h>
#include <std_msgs/String.h>

#include "Ros2Messages.h"

namespace bridge {

// How a Tavrin sample type travels as a ROS 1 message (Ros) and as the
// DDS type of the ROS 2 message (Dds): one specialisation per type, each
// converting the data both ways. None of these messages has a header, so
// a sample's time stamp stays behind on the way out and a sample coming
// in is stamped with the time of its receipt (the bridge does that).
template <class T>
struct SampleTraits;

template <>
struct SampleTraits<RTC::TimedLong> {
  using Ros = std_msgs::Int32;
  using Dds = std_msgs_msg_dds__Int32_;
  static const dds_topic_descriptor_t* descriptor() { return &std_msgs_msg_dds__Int32__desc; }
  static void toRos(const RTC::TimedLong& s, Ros& m) { m.data = s.data; }
  static void fromRos(const Ros& m, RTC::TimedLong& s) { s.data = m.data; }
  static void toDds(const RTC::TimedLong& s, Dds& d) { d.data = s.data; }
  static void fromDds(const Dds& d, RTC::TimedLong& s) { s.data = d.data; }
};

template <>
struct SampleTraits<RTC::TimedDouble> {
  using Ros = std_msgs::Float64;
  using Dds = std_msgs_msg_dds__Float64_;
  static const dds_topic_descriptor_t* descriptor() { return &std_msgs_msg_dds__Float64__desc; }
  static void toRos(const RTC::TimedDouble& s, Ros& m) { m.data = s.data; }
  static void fromRos(const Ros& m, RTC::TimedDouble& s) { s.data = m.data; }
  static void toDds(const RTC::TimedDouble& s, Dds& d) { d.data = s.data; }
  static void fromDds(const Dds& d, RTC::TimedDouble& s) { s.data = d.data; }
};

template <>
struct SampleTraits<RTC::TimedString> {
  using Ros = std_msgs::String;
  using Dds = std_msgs_msg_dds__String_;
  static const dds_topic_descriptor_t* descriptor() { return &std_msgs_msg_dds__String__desc; }
  static void toRos(const RTC::TimedString& s, Ros& m) { m.data = static_cast<const char*>(s.data); }
  static void fromRos(const Ros& m, RTC::TimedString& s) { s.data = m.data.c_str(); }
  // The writer only reads the text: it may point into the sample.
  static void toDds(const RTC::TimedString& s, Dds& d) {
    d.data = const_cast<char*>(static_cast<const char*>(s.data));
  }
  static void fromDds(const Dds& d, RTC::TimedString& s) { s.data = d.data != nullptr ? d.data : ""; }
};

template <>
struct SampleTraits<RTC::TimedPose2D> {
  using Ros = geometry_msgs::Pose2D;
  using Dds = geometry_msgs_msg_dds__Pose2D_;
  static const dds_topic_descriptor_t* descriptor() { return &geometry_msgs_msg_dds__Pose2D__desc; }
  static void toRos(const RTC::TimedPose2D& s, Ros& m) {
    m.x = s.data.x;
    m.y = s.data.y;
    m.theta = s.data.heading;
  }
  static void fromRos(const Ros& m, RTC::TimedPose2D& s) {
    s.data.x = m.x;
    s.data.y = m.y;
    s.data.heading = m.theta;
  }
  static void toDds(const RTC::TimedPose2D& s, Dds& d) {
    d.x = s.data.x;
    d.y = s.data.y;
    d.theta = s.data.heading;
  }
  static void fromDds(const Dds& d, RTC::TimedPose2D& s) {
    s.data.x = d.x;
    s.data.y = d.y;
    s.data.heading = d.theta;
  }
};

}  // namespace bridge

#endif
