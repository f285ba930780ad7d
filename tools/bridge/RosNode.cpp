#include "RosNode.h"

#include <ros/ros.h>

#include <chrono>
#include <map>

namespace bridge {
namespace {

std::mutex g_nodeMutex;
std::weak_ptr<RosNode> g_node;

// roscpp says what it does on standard output at level INFO, and retries
// of a lost master at ERROR; the bridge reports its own state instead, so
// only roscpp's fatal messages stay.
void quietRosConsole() {
  ros::console::initialize();
  if (ros::console::set_logger_level(ROSCONSOLE_ROOT_LOGGER_NAME, ros::console::levels::Fatal))
    ros::console::notifyLoggerLevelsChanged();
}

}  // namespace

std::shared_ptr<RosNode> RosNode::acquire() {
  std::lock_guard<std::mutex> lock(g_nodeMutex);
  std::shared_ptr<RosNode> node = g_node.lock();
  if (!node) {
    node.reset(new RosNode());
    g_node = node;
  }
  return node;
}

RosNode::RosNode() {
  if (!ros::isInitialized()) {
    // No remappings from the command line (it is the component's), no
    // SIGINT handler (the component process has its own), and a name of
    // its own per process.
    std::map<std::string, std::string> remappings;
    ros::init(remappings, "tavrin_bridge",
              ros::init_options::AnonymousName | ros::init_options::NoSigintHandler |
                  ros::init_options::NoRosout);
    quietRosConsole();
  }
  // A call to the master gives up after a second instead of retrying
  // forever, so that a master lost in the middle of a registration does
  // not hold the thread; the next look makes up for it.
  ros::master::setRetryTimeout(ros::WallDuration(1.0));
  m_thread = std::thread([this] { watch(); });
}

RosNode::~RosNode() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  if (m_spinner) m_spinner->stop();
  m_spinner.reset();
  // The last handle going shuts the node down (roscpp started it for it).
  m_handle.reset();
}

std::string RosNode::masterUri() { return ros::master::getURI(); }

int RosNode::add(Client client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int key = m_nextKey++;
  if (m_attached && m_handle) {
    client.attach(*m_handle);
  } else {
    client.waiting("waiting for the ROS master at " + masterUri());
  }
  m_clients.emplace_back(key, std::move(client));
  return key;
}

void RosNode::remove(int key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    if (it->first != key) continue;
    it->second.detach();
    m_clients.erase(it);
    return;
  }
}

bool RosNode::masterKnowsNode() const {
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = ros::this_node::getName();
  return ros::master::execute("lookupNode", args, result, payload, false);
}

void RosNode::watch() {
  std::unique_lock<std::mutex> lock(m_mutex);
  bool lost = false;
  while (!m_stop) {
    const bool up = ros::master::check();
    if (!up) {
      if (!lost) {
        for (auto& [key, client] : m_clients)
          client.waiting("the ROS master at " + masterUri() + " does not answer");
      }
      lost = true;
    } else if (!m_attached || lost || !masterKnowsNode()) {
      // First contact, a master that answers again, or one that does not
      // know this node (it was restarted): every publisher and subscriber
      // is made anew, which registers it.
      if (!m_handle) {
        m_handle = std::make_unique<ros::NodeHandle>();
        m_spinner = std::make_unique<ros::AsyncSpinner>(1);
        m_spinner->start();
      }
      for (auto& [key, client] : m_clients) {
        client.detach();
        client.attach(*m_handle);
      }
      m_attached = true;
      lost = false;
    }
    m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop; });
  }
}

}  // namespace bridge
