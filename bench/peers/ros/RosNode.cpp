/*
 * Starts roscpp, which strips its own remapping arguments from argc and argv, then throws if the
 * master cannot be reached.
 */
#include "RosNode.h"

#include <ros/ros.h>

namespace bench {

void RosNode::init(int& argc, char** argv, const std::string& baseName) {
  ros::init(argc, argv, baseName,
            ros::init_options::AnonymousName | ros::init_options::NoRosout |
                ros::init_options::NoSigintHandler);
  if (!ros::master::check()) throw std::runtime_error("the ROS master does not answer");
}

}  // namespace bench
