// roscpp's end of the bridge benchmark (bridge_bench.py):
//   bridge_bench_ros pub TOPIC COUNT RATE   publishes COUNT std_msgs/Float64 stamps at RATE/s
//                                           once a subscriber is there
//   bridge_bench_ros sub TOPIC COUNT        takes COUNT of them (tcpNoDelay) and prints
//                                           their latencies as JSON on standard output
#include <ros/ros.h>
#include <ros/callback_queue.h>
#include <std_msgs/Float64.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "LatencyProbe.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bridge_bench_ros pub|sub TOPIC COUNT [RATE]\n");
    return 2;
  }
  const std::string mode = argv[1], topic = argv[2];
  const long count = std::atol(argv[3]);
  const double rate = argc > 4 ? std::atof(argv[4]) : 1000.0;
  ros::init(argc, argv, "bridge_bench", ros::init_options::AnonymousName |
                                            ros::init_options::NoRosout);
  ros::NodeHandle nh;
  if (mode == "pub") {
    ros::Publisher pub = nh.advertise<std_msgs::Float64>(topic, 1000);
    while (ros::ok() && pub.getNumSubscribers() == 0) ros::WallDuration(0.01).sleep();
    // The connection's header exchange finishes after the count shows it.
    ros::WallDuration(0.2).sleep();
    const int64_t start = bench::BenchClock::nowNs();
    for (long i = 0; i < count && ros::ok(); ++i) {
      bench::BenchClock::sleepUntilNs(start + static_cast<int64_t>(i * 1e9 / rate));
      std_msgs::Float64 m;
      m.data = bench::LatencyProbe::stamp();
      pub.publish(m);
    }
    ros::WallDuration(0.5).sleep();
    return 0;
  }
  bench::LatencyProbe probe;
  probe.expect(static_cast<std::size_t>(count));
  bool done = false;
  ros::Subscriber sub = nh.subscribe<std_msgs::Float64>(
      topic, 1000, [&](const std_msgs::Float64::ConstPtr& m) { done = probe.record(m->data) || done; },
      ros::VoidConstPtr(), ros::TransportHints().tcpNoDelay());
  std::fprintf(stderr, "ready\n");
  // Blocks until a message is there: no polling delay in the figures.
  while (ros::ok() && !done) ros::getGlobalCallbackQueue()->callAvailable(ros::WallDuration(0.1));
  std::printf("%s\n", probe.json().c_str());
  return 0;
}
