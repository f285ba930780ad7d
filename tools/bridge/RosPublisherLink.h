#ifndef TAVRIN_TOOLS_BRIDGE_ROSPUBLISHERLINK_H
#define TAVRIN_TOOLS_BRIDGE_ROSPUBLISHERLINK_H

#include <ros/ros.h>

#include <memory>
#include <mutex>

#include "MappingLink.h"
#include "RosNode.h"
#include "SampleTraits.h"

namespace bridge {

// A to_ros mapping: every sample written into its in-port is published on
// the ROS topic. While there is no publisher (no master yet) the sample is
// dropped and counted; once published it is ROS's, which queues it for
// each subscriber (qos queue_size, oldest lost first).
template <class T>
class RosPublisherLink final : public MappingLink {
 public:
  using Traits = SampleTraits<T>;

  explicit RosPublisherLink(const Mapping& mapping)
      : MappingLink(mapping), m_node(RosNode::acquire()) {
    m_key = m_node->add({[this](ros::NodeHandle& nh) { attach(nh); }, [this] { detach(); },
                         [this] { return reregister(); },
                         [this](const std::string& why) { setState(why); }});
  }
  ~RosPublisherLink() override { m_node->remove(m_key); }

  void send(const T& sample) {
    typename Traits::Ros message;
    Traits::toRos(sample, message);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_publisher) {
      countDropped("not advertised yet: waiting for the ROS master at " + RosNode::masterUri());
      return;
    }
    m_publisher.publish(message);
    countBridged();
  }

 protected:
  long peers() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_publisher ? static_cast<long>(m_publisher.getNumSubscribers()) : 0;
  }

 private:
  void attach(ros::NodeHandle& nh) {
    ros::Publisher publisher = nh.advertise<typename Traits::Ros>(
        mapping().wireTopic, static_cast<uint32_t>(mapping().queueSize), mapping().latch);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publisher = publisher;
    setState(m_publisher ? "advertised" : "not advertised");
  }
  bool reregister() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_publisher) return false;
    }
    if (!RosNode::registerPublisher(mapping().wireTopic,
                                  ros::message_traits::datatype<typename Traits::Ros>()))
      return false;
    setState("advertised");
    return true;
  }
  void detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_publisher) m_publisher.shutdown();
    m_publisher = ros::Publisher();
  }

  std::shared_ptr<RosNode> m_node;
  int m_key = -1;
  mutable std::mutex m_mutex;  // guards m_publisher
  ros::Publisher m_publisher;
};

}  // namespace bridge

#endif
