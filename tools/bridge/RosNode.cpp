#include "RosNode.h"

#include <ros/network.h>
#include <ros/ros.h>
#include <ros/xmlrpc_manager.h>

#include <algorithm>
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

bool RosNode::registerPublisher(const std::string& topic, const std::string& type) {
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = topic;
  args[2] = type;
  args[3] = ros::XMLRPCManager::instance()->getServerURI();
  return ros::master::execute("registerPublisher", args, result, payload, false);
}

namespace {

// Calls `method` on this node's own XML-RPC server, as the master or a
// peer would.
bool callSelf(const std::string& method, XmlRpc::XmlRpcValue& args, XmlRpc::XmlRpcValue& result) {
  std::string host;
  uint32_t port = 0;
  ros::XMLRPCManager& xmlrpc = *ros::XMLRPCManager::instance();
  if (!ros::network::splitURI(xmlrpc.getServerURI(), host, port)) return false;
  XmlRpc::XmlRpcClient* client = xmlrpc.getXMLRPCClient(host, static_cast<int>(port), "/");
  const bool ok = client->execute(method.c_str(), args, result) && !client->isFault();
  xmlrpc.releaseXMLRPCClient(client);
  return ok;
}

// The publishers (their XML-RPC URIs) this node's subscriber of `topic`
// is connected to, from the node's own bus information.
std::vector<std::string> connectedPublishers(const std::string& topic) {
  std::vector<std::string> publishers;
  XmlRpc::XmlRpcValue args, result;
  args[0] = ros::this_node::getName();
  if (!callSelf("getBusInfo", args, result) || result.getType() != XmlRpc::XmlRpcValue::TypeArray ||
      result.size() < 3 || result[2].getType() != XmlRpc::XmlRpcValue::TypeArray)
    return publishers;
  XmlRpc::XmlRpcValue& links = result[2];
  for (int i = 0; i < links.size(); ++i) {
    XmlRpc::XmlRpcValue& link = links[i];
    if (link.getType() != XmlRpc::XmlRpcValue::TypeArray || link.size() < 5) continue;
    if (link[1].getType() != XmlRpc::XmlRpcValue::TypeString ||
        link[2].getType() != XmlRpc::XmlRpcValue::TypeString ||
        link[4].getType() != XmlRpc::XmlRpcValue::TypeString)
      continue;
    if (static_cast<std::string>(link[2]) == "i" && static_cast<std::string>(link[4]) == topic)
      publishers.push_back(static_cast<std::string>(link[1]));
  }
  return publishers;
}

}  // namespace

bool RosNode::registerSubscriber(const std::string& topic, const std::string& type) {
  XmlRpc::XmlRpcValue args, result, payload;
  args[0] = ros::this_node::getName();
  args[1] = topic;
  args[2] = type;
  args[3] = ros::XMLRPCManager::instance()->getServerURI();
  if (!ros::master::execute("registerSubscriber", args, result, payload, false)) return false;
  // The master's publishers, and the ones the subscriber is connected to
  // already: an update names every publisher the subscriber is to keep,
  // and a restarted master knows only those that registered again.
  std::vector<std::string> publishers = connectedPublishers(topic);
  if (payload.getType() == XmlRpc::XmlRpcValue::TypeArray) {
    for (int i = 0; i < payload.size(); ++i) {
      if (payload[i].getType() != XmlRpc::XmlRpcValue::TypeString) continue;
      const std::string uri = payload[i];
      if (std::find(publishers.begin(), publishers.end(), uri) == publishers.end())
        publishers.push_back(uri);
    }
  }
  XmlRpc::XmlRpcValue update, answer;
  update[0] = std::string("/master");
  update[1] = topic;
  update[2].setSize(static_cast<int>(publishers.size()));
  for (std::size_t i = 0; i < publishers.size(); ++i) update[2][static_cast<int>(i)] = publishers[i];
  return callSelf("publisherUpdate", update, answer);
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
        const std::string why = m_attached
                                    ? "the ROS master at " + masterUri() + " does not answer"
                                    : "waiting for the ROS master at " + masterUri();
        for (auto& [key, client] : m_clients) client.waiting(why);
      }
      lost = true;
    } else if (!m_attached) {
      // First contact: the publishers and subscribers are made, which
      // registers them.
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
    } else if (lost || !masterKnowsNode()) {
      // A master that answers again, or one that does not know this node
      // (it was restarted): each handle is registered again, keeping its
      // connections; one that cannot be is made anew.
      for (auto& [key, client] : m_clients) {
        if (!client.reregister()) {
          client.detach();
          client.attach(*m_handle);
        }
      }
      lost = false;
    }
    m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return m_stop; });
  }
}

}  // namespace bridge
