/*
 * Feeds a Tavrin out-port from a ROS topic, while the shared RosNode decides when the subscription
 * exists. The constructor gives the node four callbacks, which run on the node's thread. Messages
 * arrive on the spinner thread and pass through SampleTraits<T> before the write. The lock covers
 * only the subscriber handle, which peers() reads as well.
 */
#ifndef TAVRIN_TOOLS_BRIDGE_ROSSUBSCRIBERLINK_H
#define TAVRIN_TOOLS_BRIDGE_ROSSUBSCRIBERLINK_H

#include <ros/ros.h>
#include <tavrin/tavrin.h>

#include <memory>
#include <mutex>

#include "MappingLink.h"
#include "RosNode.h"
#include "SampleTraits.h"

namespace bridge {

// A from_ros mapping: every message on the ROS topic is written into the
// mapping's out-port, stamped with the time of its receipt, on the node's
// spinner thread.
template <class T>
class RosSubscriberLink final : public MappingLink {
 public:
  using Traits = SampleTraits<T>;

  RosSubscriberLink(const Mapping& mapping, tavrin::Output<T>& out)
      : MappingLink(mapping), m_out(out), m_node(RosNode::acquire()) {
    // The node may call attach() before this constructor returns, so registering comes last, when
    // m_mutex and m_subscriber exist.
    m_key = m_node->add({[this](ros::NodeHandle& nh) { attach(nh); }, [this] { detach(); },
                         [this] { return reregister(); },
                         [this](const std::string& why) { setState(why); }});
  }
  ~RosSubscriberLink() override { m_node->remove(m_key); }

 protected:
  long peers() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subscriber ? static_cast<long>(m_subscriber.getNumPublishers()) : 0;
  }

 private:
  void onMessage(const typename Traits::Ros::ConstPtr& message) {
    T sample{};
    Traits::fromRos(*message, sample);
    // Set here because fromRos() fills in only the data.
    sample.tm = tavrin::now();
    if (m_out.write(sample)) {
      countBridged();
    } else {
      countDropped("the out-port could not store the sample");
    }
  }
  void attach(ros::NodeHandle& nh) {
    ros::TransportHints hints;
    if (mapping().tcpNoDelay) hints = hints.tcpNoDelay();
    ros::Subscriber subscriber =
        nh.subscribe(mapping().wireTopic, static_cast<uint32_t>(mapping().queueSize),
                     &RosSubscriberLink::onMessage, this, hints);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subscriber = subscriber;
    setState(m_subscriber ? "subscribed" : "not subscribed");
  }
  // Shutting a subscriber down waits for a callback of it that runs.
  bool reregister() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // With no handle there is nothing to announce; false makes the node attach anew.
      if (!m_subscriber) return false;
    }
    if (!RosNode::registerSubscriber(mapping().wireTopic,
                                  ros::message_traits::datatype<typename Traits::Ros>()))
      return false;
    setState("subscribed");
    return true;
  }
  void detach() {
    // The handle is taken out under the lock but shut down after it, so that peers() is not held
    // up while the shutdown waits for a running onMessage().
    ros::Subscriber subscriber;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      subscriber = m_subscriber;
      m_subscriber = ros::Subscriber();
    }
    if (subscriber) subscriber.shutdown();
  }

  tavrin::Output<T>& m_out;
  std::shared_ptr<RosNode> m_node;
  int m_key = -1;
  mutable std::mutex m_mutex;  // guards m_subscriber
  ros::Subscriber m_subscriber;
};

}  // namespace bridge

#endif
