// ROS 1 source: publishes the payload on the relay's input topic.
// publish() only queues the message for the connection's writer thread, so
// a flat-out source measures how fast messages can be queued; the sink's
// figures show what was delivered.
#include <iostream>

#include <CLI/CLI.hpp>
#include <ros/ros.h>

#include "RosNode.h"
#include "TimedLongMsg.h"
#include "bench/harness/SourceLoop.h"
#include "bench/harness/StartGate.h"

int main(int argc, char** argv) {
  try {
    bench::RosNode::init(argc, argv, "bench_source");
    CLI::App app("roscpp benchmark source");
    bench::SourceOptions options;
    options.addTo(app);
    std::string topic;
    app.add_option("--topic", topic, "the relay's input topic")->required();
    CLI11_PARSE(app, argc, argv);

    ros::NodeHandle node;
    // Queue length 0 is unbounded: a message is never dropped for the
    // sake of a slow subscriber, matching the lossless transports.
    ros::Publisher publisher = node.advertise<bench_peers::TimedLongMsg>(topic, 0);
    bench::RosNode::await([&] { return publisher.getNumSubscribers(); }, 1, "the relay");

    bench::SourceLoop loop(options);
    nlohmann::json result = loop.run([&](const bench::WireSample& s) {
      bench_peers::TimedLongMsg msg;
      msg.sec = s.sec;
      msg.nsec = s.nsec;
      msg.data = s.data;
      publisher.publish(msg);
      return true;
    });
    bench::StartGate::announceResult(result);
    bench::StartGate::awaitStop();
    ros::shutdown();
  } catch (const std::exception& e) {
    std::cerr << "bench_ros_source: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
