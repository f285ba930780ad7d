#include "tools/flowctl/commands/ConnectCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include <DataPort.hh>

#include "middleware/base/NVUtil.h"
#include "tools/flowctl/client/PropertyKeys.h"

namespace flowctl {

namespace {

constexpr const char* kInportRef = "dataport.corba_any.inport_ref";
constexpr const char* kBatchInportRef = "dataport.corba_any_batch.inport_ref";
constexpr const char* kOutportRef = "dataport.corba_any.outport_ref";
constexpr const char* kAny = "CORBA_Any";
constexpr const char* kAnyBatch = "CORBA_Any_Batch";
constexpr const char* kShm = "SHM";
// In a port's profile: where its process can share memory (boot id and
// user); two ports with the same one can take "SHM".
constexpr const char* kShmHost = "dataport.shm.host";

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string capitalised(const std::string& word) {
  std::string out = word;
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "10", "2.5", "0.1": the port reads a plain number.
std::string rateText(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", hz);
  return text;
}

void setProperty(PortConnection::Properties& props, const std::string& key, const CORBA::Any& value) {
  for (auto& entry : props) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  props.emplace_back(key, value);
}

// One peer form at most, and a peer of some form.
void checkPeerForms(const ConnectCommand::Options& o) {
  const bool twoPorts = !o.second.empty();
  const int peerModes = (o.inportRef.empty() ? 0 : 1) + (o.outportRef.empty() ? 0 : 1) + (o.bare ? 1 : 0);
  if (twoPorts && peerModes > 0)
    throw ToolError::usage("give a second port or one of --inport-ref, --outport-ref, --bare, not both");
  if (!twoPorts && peerModes == 0)
    throw ToolError::usage("connect needs a second port, --inport-ref IOR, --outport-ref IOR or --bare");
  if (peerModes > 1)
    throw ToolError::usage("--inport-ref, --outport-ref and --bare exclude each other");
}

// The flow a form implies; --flow may only repeat it.
void implyFlow(std::string& flow, const std::string& implied, const std::string& why) {
  if (!flow.empty() && flow != implied)
    throw ToolError::usage(why + " makes a " + implied + " connection; --flow " + flow +
                           " does not apply");
  flow = implied;
}

// The --property pairs, in order; a misspelled dataport.* key is refused.
std::vector<std::pair<std::string, std::string>> extraProperties(
    const std::vector<std::string>& properties) {
  std::vector<std::pair<std::string, std::string>> extra;
  for (const auto& p : properties) {
    const auto eq = p.find('=');
    if (eq == std::string::npos || eq == 0)
      throw ToolError::usage("malformed --property '" + p + "': expected key=value");
    const std::string key = p.substr(0, eq);
    const std::string problem = PropertyKeys::problemWith(key);
    if (!problem.empty()) throw ToolError::usage("--property: " + problem);
    extra.emplace_back(key, p.substr(eq + 1));
  }
  return extra;
}

// A refusal of the shared memory itself (a segment that does not open),
// not of the connection (an identical one exists, a loop).
bool refusedShm(const ToolError& refused) {
  return std::string(refused.what()).find("(interface type \"SHM\"") != std::string::npos;
}

bool sameWord(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What the connection is made of, once its ports are settled.
struct Plan {
  std::vector<RTC::PortService_ptr> ports;
  PortHandle* asked = nullptr;  // the port that runs the connection
  std::string interfaceType;    // "" for the default
  std::string choiceNote;       // what the tool chose for the user, said on success
  std::string dataType;
};

// Two ports: the out-port runs the connection, whichever order they came
// in; they must be an out- and an in-port of one data type.
void planTwoPorts(PortHandle& first, PortHandle& second, const std::string& flow,
                  const std::string& subscription, bool chosenByUser, Plan& plan) {
  PortHandle* out = &first;
  PortHandle* in = &second;
  if (first.isInPort() && second.isOutPort()) std::swap(out, in);
  if (!out->portType.empty() && !in->portType.empty() && !(out->isOutPort() && in->isInPort()))
    throw ToolError::failed("cannot connect " + first.label + " (" + first.portType + ") and " +
                            second.label + " (" + second.portType +
                            "): one must be a DataOutPort, the other a DataInPort");
  if (!out->dataType.empty() && !in->dataType.empty() && out->dataType != in->dataType)
    throw ToolError::failed("dataport.data_type differs: " + out->label + " has " +
                            out->dataType + ", " + in->label + " has " + in->dataType);
  if (plan.dataType.empty()) plan.dataType = second.dataType;
  plan.asked = out;
  plan.ports = {out->ref.in(), in->ref.in()};
  if (!chosenByUser)
    plan.interfaceType =
        ConnectCommand::defaultInterfaceType(*out, *in, flow, subscription, plan.choiceNote);
}

// One port and a bare peer object: the port must be of the kind the peer
// form connects, and the object of the interface it names.
void checkOnePort(Session& session, const PortHandle& first, const ConnectCommand::Options& o,
                  CORBA::Object_ptr peerRef) {
  if (!o.inportRef.empty() && !first.isOutPort())
    throw ToolError::failed(first.label + " is " +
                            (first.portType.empty() ? "not a DataOutPort" : "a " + first.portType) +
                            "; --inport-ref connects a DataOutPort");
  if (!o.outportRef.empty() && !first.isInPort())
    throw ToolError::failed(first.label + " is " +
                            (first.portType.empty() ? "not a DataInPort" : "a " + first.portType) +
                            "; --outport-ref connects a DataInPort");
  if (!o.inportRef.empty()) {
    RTC::InPortAny_var peer =
        session.remote("the object at --inport-ref", [&] { return RTC::InPortAny::_narrow(peerRef); });
    if (CORBA::is_nil(peer))
      throw ToolError::failed("the object at --inport-ref is not an RTC::InPortAny");
  }
  if (!o.outportRef.empty()) {
    RTC::OutPortAny_var peer =
        session.remote("the object at --outport-ref", [&] { return RTC::OutPortAny::_narrow(peerRef); });
    if (CORBA::is_nil(peer))
      throw ToolError::failed("the object at --outport-ref is not an RTC::OutPortAny");
  }
}

}  // namespace

// Shared memory is the fastest way between two processes of one user on
// one host, batches the fastest over the network: each taken whenever both
// ports serve it and the connection is one it can carry.
std::string ConnectCommand::defaultInterfaceType(const PortHandle& out, const PortHandle& in,
                                                 const std::string& flow,
                                                 const std::string& subscription, std::string& note,
                                                 bool shmOpens) {
  note.clear();
  if (!sameWord(flow, "push")) return kAny;
  if (!sameWord(subscription, "flush")) {
    note = std::string("interface type ") + kAny + " (" + kAnyBatch +
           " carries Flush subscriptions only)";
    return kAny;
  }
  std::string noShm;
  if (!shmOpens) {
    noShm = std::string(kShm) + " refused";
  } else {
    for (const PortHandle* p : {&out, &in})
      if (noShm.empty() &&
          !advertises(NVUtil::toString(p->profile->properties, "dataport.interface_type"), kShm))
        noShm = p->label + " does not serve " + kShm;
    const std::string outHost = NVUtil::toString(out.profile->properties, kShmHost);
    if (noShm.empty() && (outHost.empty() || outHost != NVUtil::toString(in.profile->properties, kShmHost)))
      noShm = "the ports do not run on one host as one user";
  }
  if (noShm.empty()) {
    note = std::string("interface type ") + kShm + " (both ports serve it, on one host as one user)";
    return kShm;
  }
  for (const PortHandle* p : {&out, &in})
    if (!advertises(NVUtil::toString(p->profile->properties, "dataport.interface_type"), kAnyBatch)) {
      note = std::string("interface type ") + kAny + " (" + p->label + " does not serve " +
             kAnyBatch + ")";
      return kAny;
    }
  note = std::string("interface type ") + kAnyBatch + " (both ports serve it";
  note += advertises(NVUtil::toString(out.profile->properties, "dataport.interface_type"), kShm) &&
                  advertises(NVUtil::toString(in.profile->properties, "dataport.interface_type"), kShm)
              ? "; " + noShm + ")"
              : ")";
  return kAnyBatch;
}

bool ConnectCommand::advertises(const std::string& list, const std::string& interfaceType) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (trimmed(list.substr(start, comma - start)) == interfaceType) return true;
    start = comma + 1;
  }
  return false;
}

int ConnectCommand::run(Session& session) {
  const Options& o = m_options;
  checkPeerForms(o);
  const bool twoPorts = !o.second.empty();

  std::string flow = o.flow;
  if (!o.inportRef.empty()) implyFlow(flow, "push", "--inport-ref");
  if (!o.outportRef.empty()) implyFlow(flow, "pull", "--outport-ref");

  const auto extra = extraProperties(o.properties);
  Plan plan;
  // The interface type the user asked for, if any; the last one counts,
  // as it is the one the connection gets.
  for (const auto& [key, value] : extra)
    if (key == "dataport.interface_type") plan.interfaceType = value;
  const bool chosenByUser = !plan.interfaceType.empty();

  const Address firstAddress = Address::parse(o.first);
  std::optional<Address> secondAddress;
  if (twoPorts) secondAddress = Address::parse(o.second);
  CORBA::Object_var peerRef;
  if (!o.inportRef.empty()) peerRef = session.toObject(o.inportRef, "--inport-ref");
  if (!o.outportRef.empty()) peerRef = session.toObject(o.outportRef, "--outport-ref");

  PortHandle first = session.port(firstAddress);
  if (o.bare) {
    if (first.isInPort()) implyFlow(flow, "push", "--bare on a DataInPort");
    else if (first.isOutPort()) implyFlow(flow, "pull", "--bare on a DataOutPort");
    else throw ToolError::failed(first.label + " has no port.port_type; --bare cannot tell what to publish");
  }
  if (flow.empty()) flow = "push";
  if (!o.subscription.empty() && flow != "push")
    throw ToolError::usage("--subscription applies to push connections only");
  const std::string subscription = o.subscription.empty() ? "flush" : o.subscription;
  if (o.rate && flow == "push" && subscription != "periodic")
    throw ToolError::usage("--rate applies to --subscription periodic or --flow pull");

  plan.asked = &first;
  plan.dataType = first.dataType;
  std::optional<PortHandle> second;
  if (twoPorts) {
    // The choice follows the flow and subscription the connection will
    // have, a --property given last included.
    std::string finalFlow = flow;
    std::string finalSubscription = subscription;
    for (const auto& [key, value] : extra) {
      if (key == "dataport.dataflow_type") finalFlow = value;
      if (key == "dataport.subscription_type") finalSubscription = value;
    }
    second = session.port(*secondAddress);
    planTwoPorts(first, *second, finalFlow, finalSubscription, chosenByUser, plan);
  } else {
    plan.ports = {first.ref.in()};
    checkOnePort(session, first, o, peerRef.in());
  }

  if (plan.interfaceType.empty()) plan.interfaceType = kAny;
  const bool batch = plan.interfaceType == kAnyBatch;
  // A batch connection finds its peer under a key of its own.
  const char* inportKey = batch ? kBatchInportRef : kInportRef;

  PortConnection::Properties props;
  setProperty(props, "dataport.interface_type", PortConnection::stringValue(plan.interfaceType));
  setProperty(props, "dataport.dataflow_type", PortConnection::stringValue(capitalised(flow)));
  if (flow == "push")
    setProperty(props, "dataport.subscription_type", PortConnection::stringValue(capitalised(subscription)));
  if (o.rate)
    setProperty(props, flow == "push" ? "dataport.push_rate" : "dataport.pull_rate",
                PortConnection::stringValue(rateText(*o.rate)));
  if (!plan.dataType.empty())
    setProperty(props, "dataport.data_type", PortConnection::stringValue(plan.dataType));
  if (!o.inportRef.empty()) setProperty(props, inportKey, PortConnection::objectValue(peerRef.in()));
  if (!o.outportRef.empty()) setProperty(props, kOutportRef, PortConnection::objectValue(peerRef.in()));
  for (const auto& [key, value] : extra) setProperty(props, key, PortConnection::stringValue(value));

  std::optional<PortConnection> made;
  try {
    made.emplace(session, *plan.asked, o.name, plan.ports, props);
  } catch (const ToolError& refused) {
    // Chosen by the tool, shared memory may still fail to open (another
    // mount of /dev/shm, no room): the next type in line is taken then.
    if (chosenByUser || plan.interfaceType != kShm || !second || !refusedShm(refused)) throw;
    std::cerr << "flowctl: " << refused.what() << std::endl;
    std::string flowNow = flow, subscriptionNow = subscription;
    PortHandle* out = first.isOutPort() ? &first : &*second;
    PortHandle* in = out == &first ? &*second : &first;
    plan.interfaceType =
        defaultInterfaceType(*out, *in, flowNow, subscriptionNow, plan.choiceNote, false);
    setProperty(props, "dataport.interface_type", PortConnection::stringValue(plan.interfaceType));
    made.emplace(session, *plan.asked, o.name, plan.ports, props);
  }
  PortConnection& connection = *made;
  if (!plan.choiceNote.empty()) std::cerr << "flowctl: " << plan.choiceNote << std::endl;
  if (o.bare) {
    const char* key = first.isInPort() ? inportKey : kOutportRef;
    CORBA::Object_var published = connection.reference(key);
    if (CORBA::is_nil(published))
      throw ToolError::failed(first.label + " published no " + key + " into the connection");
    connection.release();
    std::cerr << connection.id() << std::endl;
    std::cout << session.toString(published.in()) << std::endl;
    return 0;
  }
  connection.release();
  std::cout << connection.id() << std::endl;
  return 0;
}

}  // namespace flowctl
