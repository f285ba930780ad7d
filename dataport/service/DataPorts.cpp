/*
 * Carries a connection through its hooks for both port objects. Publishing checks the data type
 * and lets the providers add their entries to the connector profile. Subscribing then reads the
 * settings from that profile and builds a puller for a pull connection or a publisher for a push
 * one, kept in a map under the connector id. Unsubscribing or the end of the port takes it out
 * again. The maps are shared between threads, so each is touched only under its port's mutex.
 */
#include "dataport/service/DataInPort.h"
#include "dataport/service/DataOutPort.h"
#include "middleware/connection/ConnectionSettings.h"
#include "middleware/connection/InterfaceTypes.h"
#include "middleware/connection/LocalInPorts.h"
#include "middleware/base/Logger.h"
#include "middleware/base/NVUtil.h"

namespace RTC {

namespace {

// Overwrites an earlier reason rather than adding a second entry, so a lookup by name finds the
// latest one.
void setError(ConnectorProfile& profile, const std::string& reason) {
  const CORBA::Long index = NVUtil::find_index(profile.properties, "connector.error");
  if (index >= 0) {
    profile.properties[static_cast<CORBA::ULong>(index)].value <<= reason.c_str();
  } else {
    NVUtil::appendString(profile.properties, "connector.error", reason.c_str());
  }
}

// A connection that names a data type must name this port's; one that
// names none takes this port's, so that the ports after it can tell a
// connection between ports of different types.
bool dataTypeMatches(ConnectorProfile& profile, const std::string& dataType) {
  if (NVUtil::find_index(profile.properties, "dataport.data_type") < 0) {
    NVUtil::appendString(profile.properties, "dataport.data_type", dataType.c_str());
    return true;
  }
  const std::string asked = NVUtil::toString(profile.properties, "dataport.data_type");
  if (asked == dataType) return true;
  setError(profile, "data type \"" + asked + "\" does not match the port's \"" + dataType + "\"");
  return false;
}

std::string idOf(const ConnectorProfile& profile) {
  return static_cast<const char*>(profile.connector_id);
}

// "dataport.interface_type" of a port's profile: every type it serves, the
// first transport's first.
void putInterfaceTypes(SDOPackage::NVList& properties, const std::vector<std::string>& types) {
  std::string text;
  // The separator goes in only once there is text before it: types "a" and "b" give "a, b", and an
  // empty list gives an empty string.
  for (const std::string& type : types) text += (text.empty() ? "" : ", ") + type;
  // The first provider has already written to these properties when the constructor gets here, so
  // an entry of this name is replaced, not doubled.
  const CORBA::Long index = NVUtil::find_index(properties, "dataport.interface_type");
  if (index >= 0)
    properties[static_cast<CORBA::ULong>(index)].value <<= text.c_str();
  else
    NVUtil::appendString(properties, "dataport.interface_type", text.c_str());
}

}  // namespace

// DataInPort

void DataInPort::setInterfaceTypes(const std::vector<std::string>& types) {
  putInterfaceTypes(m_profile.properties, types);
}

DataInPort::~DataInPort() {
  // The worker stops first because a queued end calls endConnectionNamed() on this object. After
  // releaseInterfaces() the puller map is already empty.
  m_worker.stop();
  LocalInPorts::remove(this);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pullers.clear();
  }
  m_interfaces.releaseAll();
}

std::size_t DataInPort::pullConnectionCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pullers.size();
}

ReturnCode_t DataInPort::publishInterfaces(ConnectorProfile& profile) {
  // Checked before the providers publish, so a refused connection carries none of their entries.
  if (!dataTypeMatches(profile, m_dataType)) return BAD_PARAMETER;
  m_interfaces.publish(profile.properties);
  return RTC_OK;
}

ReturnCode_t DataInPort::subscribeInterfaces(const ConnectorProfile& profile) {
  const ConnectionSettings settings = ConnectionSettings::from(profile.properties);
  // A push connection needs no object here: the peer calls the provider that publishInterfaces()
  // made known.
  if (settings.flow != ConnectionSettings::Flow::Pull) return RTC_OK;
  std::string reason;
  std::unique_ptr<OutPortConsumer> consumer =
      m_newPullConsumer(profile.properties, settings.interfaceType, reason);
  if (!consumer) {
    // The hook takes a const profile, yet the reason has to travel back in it; the object behind
    // the reference must therefore not itself be const.
    setError(const_cast<ConnectorProfile&>(profile), reason);
    return BAD_PARAMETER;
  }
  auto puller =
      std::make_unique<PeriodicPuller>(std::move(consumer), profile.properties, settings.pullRate);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pullers[idOf(profile)] = std::move(puller);
  return RTC_OK;
}

void DataInPort::unsubscribeInterfaces(const ConnectorProfile& profile) {
  // Done for either flow and before the lookup, since a push connection has no puller and returns
  // early below.
  m_interfaces.unpublish(profile.properties);
  std::unique_ptr<PeriodicPuller> puller;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pullers.find(idOf(profile));
    if (it == m_pullers.end()) return;
    puller = std::move(it->second);
    m_pullers.erase(it);
  }
  // Destroyed outside the lock: it joins its thread.
}

void DataInPort::deactivateInterfaces() {
  m_interfaces.deactivateProviders();
}

// Runs on m_worker, posted by a provider's callback. It ends the first connection whose property
// matches and does nothing when none does, as when the connection has already gone.
void DataInPort::endConnectionNamed(const std::string& key, const std::string& value) {
  ConnectorProfileList_var list = get_connector_profiles();
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    if (NVUtil::toString(list[i].properties, key.c_str()) != value) continue;
    Logger::info("port \"" + std::string(getName()) + "\": connection \"" +
                 static_cast<const char*>(list[i].connector_id) + "\" has ended on its writer's side");
    disconnect(list[i].connector_id);
    return;
  }
}

void DataInPort::releaseInterfaces() {
  m_worker.stop();
  LocalInPorts::remove(this);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pullers.clear();
  }
  m_interfaces.releaseProviders();  // drains the calls in flight
  // Comes last because pullers and provider calls can write into the input port, and so reach its
  // callback, until they are gone.
  if (m_detachCallback) m_detachCallback();
}

// DataOutPort

void DataOutPort::setInterfaceTypes(const std::vector<std::string>& types) {
  putInterfaceTypes(m_profile.properties, types);
}

DataOutPort::~DataOutPort() {
  m_worker.stop();
  stopPublishers();
  m_interfaces.releaseAll();
}

// Swapping empties the map under the lock, so the slow part runs without it and a second call,
// from the destructor after a release, finds nothing to do.
void DataOutPort::stopPublishers() {
  std::map<std::string, std::shared_ptr<PublisherBase>> publishers;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    publishers.swap(m_publishers);
  }
  for (auto& entry : publishers) {
    // Detached before it is stopped, so that later writes no longer notify a stopped publisher.
    m_outPort.detach(entry.second.get());
    entry.second->stop();
  }
}

std::size_t DataOutPort::pushConnectionCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_publishers.size();
}

ReturnCode_t DataOutPort::publishInterfaces(ConnectorProfile& profile) {
  if (!dataTypeMatches(profile, m_dataType)) return BAD_PARAMETER;
  m_interfaces.publish(profile.properties);
  return RTC_OK;
}

PublisherContext DataOutPort::contextFor(const ConnectorProfile& profile,
                                         const ConnectionSettings& settings) {
  // The context points at this port's worker and its callback captures this port, so publishers
  // have to be stopped before the port goes.
  PublisherContext context;
  context.connectorId = idOf(profile);
  context.worker = &m_worker;
  context.peerLossTimeout = std::chrono::milliseconds(settings.peerLossTimeoutMs);
  context.peerLost = [this](const std::string& id) { endLostConnection(id); };
  return context;
}

void DataOutPort::endLostConnection(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The connection may have been ended in the meantime; then there is nothing to report. The
    // lock is dropped before disconnect() because unsubscribeInterfaces() takes the same
    // non-recursive mutex.
    if (m_publishers.find(id) == m_publishers.end()) return;
  }
  Logger::warning("port \"" + std::string(getName()) + "\": connection \"" + id +
                  "\" has had no answer from its peer for its peer-loss time-out; ending it");
  disconnect(id.c_str());
}

void DataOutPort::addConnectionStats(ConnectorProfile& profile) {
  std::shared_ptr<PublisherBase> publisher;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_publishers.find(idOf(profile));
    if (it == m_publishers.end()) return;
    // The shared copy keeps the publisher alive while it reports outside the lock, even if the
    // connection is unsubscribed meanwhile.
    publisher = it->second;
  }
  publisher->reportStats(profile.properties);
}

ReturnCode_t DataOutPort::subscribeInterfaces(const ConnectorProfile& profile) {
  const ConnectionSettings settings = ConnectionSettings::from(profile.properties);
  if (settings.flow != ConnectionSettings::Flow::Push) return RTC_OK;
  const PublisherContext context = contextFor(profile, settings);
  const std::string portName = getName();
  // The request holds references, several of them to locals of this call, so it is valid only
  // until this method returns.
  const PushRequest request{portName,         m_dataType, profile.properties, settings,
                            context,          m_publisherFactory, m_waker};
  std::string reason;
  std::shared_ptr<PublisherBase> publisher = m_newPublisher(request, reason);
  // A maker that gives no reason fails the connection just the same, but leaves "connector.error"
  // untouched.
  if (!publisher && !reason.empty()) {
    setError(const_cast<ConnectorProfile&>(profile), reason);
    return BAD_PARAMETER;
  }
  if (!publisher) return BAD_PARAMETER;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Entered in the map before it is attached, so that endLostConnection() can find it once
    // writes reach it.
    m_publishers[idOf(profile)] = publisher;
  }
  m_outPort.attach(publisher);
  return RTC_OK;
}

void DataOutPort::unsubscribeInterfaces(const ConnectorProfile& profile) {
  std::shared_ptr<PublisherBase> publisher;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_publishers.find(idOf(profile));
    // A pull connection has no publisher and leaves here.
    if (it == m_publishers.end()) return;
    publisher = it->second;
    m_publishers.erase(it);
  }
  m_outPort.detach(publisher.get());
  // A Flush push already under way on a writer's thread keeps the
  // publisher alive through its snapshot and finishes; it is freed after.
  publisher->stop();
}

void DataOutPort::deactivateInterfaces() {
  m_interfaces.deactivateProviders();
}

void DataOutPort::releaseInterfaces() {
  // Publishers hand work to this worker, and that work can call back into the port, so it stops
  // before they do.
  m_worker.stop();
  stopPublishers();
  m_interfaces.releaseProviders();
}

}  // namespace RTC
