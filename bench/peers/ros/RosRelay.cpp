// ROS 1 relay: a subscriber on the input topic whose callback publishes
// the same message on the output topic; callbacks run on the main thread.
#include <iostream>

#include <CLI/CLI.hpp>
#include <ros/ros.h>

#include "RosNode.h"
#include "TimedLongMsg.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  try {
    bench::RosNode::init(argc, argv, "bench_relay");
    CLI::App app("roscpp benchmark relay");
    std::string topicIn;
    std::string topicOut;
    app.add_option("--topic-in", topicIn, "topic the sources publish")->required();
    app.add_option("--topic-out", topicOut, "topic the sink subscribes")->required();
    CLI11_PARSE(app, argc, argv);

    ros::NodeHandle node;
    ros::Publisher publisher = node.advertise<bench_peers::TimedLongMsg>(topicOut, 0);
    ros::Subscriber subscriber = node.subscribe<bench_peers::TimedLongMsg>(
        topicIn, 0,
        [&](const bench_peers::TimedLongMsg::ConstPtr& msg) { publisher.publish(msg); },
        ros::VoidConstPtr(), ros::TransportHints().tcpNoDelay());
    bench::RosNode::await([&] { return publisher.getNumSubscribers(); }, 1, "the sink");
    bench::StartGate::announceReady();
    // Runs until the driver ends the process.
    ros::spin();
  } catch (const std::exception& e) {
    std::cerr << "bench_ros_relay: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
