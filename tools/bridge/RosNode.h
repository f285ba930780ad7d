#ifndef TAVRIN_TOOLS_BRIDGE_ROSNODE_H
#define TAVRIN_TOOLS_BRIDGE_ROSNODE_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ros {
class AsyncSpinner;
class NodeHandle;
}  // namespace ros

namespace bridge {

// The process's one ROS 1 node, shared by every ROS mapping of every
// bridge instance in the process, found through ROS_MASTER_URI (ROS_IP,
// ROS_HOSTNAME) as ROS tools find it. Nothing here waits for the master:
// a thread of its own looks for it every half second, makes the mappings'
// publishers and subscribers once it answers, and makes them again when a
// master that comes back has forgotten the node (a restarted master knows
// no one). Connections to peers that the node already has go on while the
// master is away, as ROS's are peer to peer.
class RosNode {
 public:
  // What a mapping gives the node: attach() makes its ROS handle, detach()
  // drops it, reregister() tells a master that lost the node's
  // registrations about the handle (false: the handle must be made anew),
  // waiting() tells it that the master does not answer (with the reason).
  // All run on the node's thread.
  struct Client {
    std::function<void(ros::NodeHandle&)> attach;
    std::function<void()> detach;
    std::function<bool()> reregister;
    std::function<void(const std::string&)> waiting;
  };

  // The node, started on first use; kept while a client is registered.
  static std::shared_ptr<RosNode> acquire();
  ~RosNode();

  // Registers a client; its attach() runs once the master answers. Returns
  // a key for remove(), which returns only once no call into the client
  // runs or will run.
  int add(Client client);
  void remove(int key);

  // The master's URI, for messages.
  static std::string masterUri();

  // Registers this node's publisher, or subscriber, of `topic` with the
  // master again, as roscpp does when it makes one: a restarted master
  // learns of it while the connections to peers stay as they are; a
  // subscriber is told of the publishers the master knows. False when the
  // master refused or did not answer.
  static bool registerPublisher(const std::string& topic, const std::string& type);
  static bool registerSubscriber(const std::string& topic, const std::string& type);

 private:
  RosNode();
  void watch();
  // Whether the master still knows this node (false: it was restarted).
  bool masterKnowsNode() const;

  std::mutex m_mutex;  // guards the clients and m_attached; held over calls into them
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_attached = false;
  int m_nextKey = 0;
  std::vector<std::pair<int, Client>> m_clients;
  std::unique_ptr<ros::NodeHandle> m_handle;
  std::unique_ptr<ros::AsyncSpinner> m_spinner;
  std::thread m_thread;
};

}  // namespace bridge

#endif
