// ROS 1 sink: subscribes the relay's output topic; one spinner thread runs
// the callback, which reads the clock before anything else.
#include <iostream>

#include <CLI/CLI.hpp>
#include <ros/ros.h>

#include "RosNode.h"
#include "TimedLongMsg.h"
#include "bench/harness/BenchClock.h"
#include "bench/harness/SinkRecorder.h"
#include "bench/harness/StartGate.h"

// Records relayed ROS messages and reports the figures. ROS is initialised before the flags are
// parsed, so that its own remapping arguments are already gone from argv. The single spinner
// thread feeds the recorder, one callback at a time, while the main thread waits for it to finish.
// The spinner is stopped before the summary is read, so no callback is still recording by then.
// Queue length 0 leaves the subscriber's queue unbounded, so a slow callback drops nothing.
int main(int argc, char** argv) {
  try {
    bench::RosNode::init(argc, argv, "bench_sink");
    CLI::App app("roscpp benchmark sink");
    bench::SinkOptions options;
    options.addTo(app);
    std::string topic;
    app.add_option("--topic", topic, "the relay's output topic")->required();
    CLI11_PARSE(app, argc, argv);

    bench::SinkRecorder recorder(options);
    ros::NodeHandle node;
    ros::Subscriber subscriber = node.subscribe<bench_peers::TimedLongMsg>(
        topic, 0,
        [&](const bench_peers::TimedLongMsg::ConstPtr& msg) {
          const int64_t arrival = bench::BenchClock::nowNs();
          recorder.record(bench::WireSample{msg->sec, msg->nsec, msg->data}, arrival);
        },
        ros::VoidConstPtr(), ros::TransportHints().tcpNoDelay());
    ros::AsyncSpinner spinner(1);
    spinner.start();
    bench::StartGate::announceReady();

    const bool complete = recorder.waitDone();
    spinner.stop();
    nlohmann::json result = recorder.summary();
    result["complete"] = complete;
    recorder.writeRaw();
    bench::StartGate::announceResult(result);
    subscriber.shutdown();
    ros::shutdown();
  } catch (const std::exception& e) {
    std::cerr << "bench_ros_sink: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
