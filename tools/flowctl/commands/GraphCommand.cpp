#include "tools/flowctl/commands/GraphCommand.h"

#include <fstream>
#include <iostream>
#include <set>
#include <vector>

#include "middleware/base/NVUtil.h"
#include "tools/flowctl/system/DotText.h"
#include "tools/flowctl/system/GraphvizDot.h"
#include "tools/flowctl/client/PeerDirectory.h"

namespace flowctl {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string GraphCommand::dot(Session& session) {
  PeerDirectory directory(session);
  std::string nodes, edges;
  std::set<std::string> seen;
  for (const auto& [path, rtc] : directory.components()) {
    RTC::PortServiceList_var ports;
    try {
      ports = rtc->get_ports();
    } catch (const CORBA::SystemException&) {
      continue;
    }
    std::string inFields, outFields;  // in-ports drawn left, the others right
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      RTC::PortProfile_var profile;
      try {
        profile = ports[i]->get_port_profile();
      } catch (const CORBA::SystemException&) {
        continue;
      }
      const PeerDirectory::Peer self = directory.describe(ports[i]);
      const std::string kind = NVUtil::toString(profile->properties, "port.port_type");
      std::string& fields = kind == "DataInPort" ? inFields : outFields;
      fields += std::string(fields.empty() ? "" : "|") + "<" + DotText::field(self.port) + ">" +
                DotText::record(self.port);
      const RTC::ConnectorProfileList& list = profile->connector_profiles;
      for (CORBA::ULong c = 0; c < list.length(); ++c) {
        const std::string id = static_cast<const char*>(list[c].connector_id);
        if (!seen.insert(id).second) continue;
        // From the out-port to the in-port (or the other port named).
        std::string from = DotText::quoted(path) + ":" + DotText::field(self.port), to;
        bool selfIsOut = kind != "DataInPort";
        const std::vector<RTC::PortService_ptr> ends = PeerDirectory::otherEnds(list[c], ports[i]);
        if (!ends.empty()) {
          const PeerDirectory::Peer peer = directory.describe(ends.front());
          to = peer.gone ? DotText::quoted("gone:" + id) : DotText::quoted(peer.component) + ":" + DotText::field(peer.port);
          if (peer.gone) nodes += "  " + DotText::quoted("gone:" + id) + " [shape=box, style=dashed, label=\"peer gone\"];\n";
        }
        if (to.empty()) continue;  // a bare connection: no peer port
        if (!selfIsOut) std::swap(from, to);
        const SDOPackage::NVList& p = list[c].properties;
        // A pulled connection has no subscription: the in-port asks.
        const std::string flow = NVUtil::toString(p, "dataport.dataflow_type");
        std::string label = NVUtil::toString(p, "dataport.interface_type") + "\n" +
                            (flow == "Pull" ? flow : NVUtil::toString(p, "dataport.subscription_type", flow));
        const std::string rate = NVUtil::toString(
            p, "dataport.push_rate", NVUtil::toString(p, "dataport.pull_rate"));
        if (!rate.empty()) label += " " + rate + " Hz";
        label += "\n" + NVUtil::toString(p, "connector.stats.state", "unknown");
        edges += "  " + from + " -> " + to + " [id=" + DotText::quoted(id) + ", label=" + DotText::quoted(label) + "];\n";
      }
    }
    nodes += "  " + DotText::quoted(path) + " [label=" + DotText::quoted("{{" + inFields + "}|" + DotText::record(path) + "|{" + outFields + "}}") +
             "];\n";
  }
  return "digraph flow {\n  rankdir=LR;\n  node [shape=record, fontname=\"Helvetica\"];\n"
         "  edge [fontname=\"Helvetica\", fontsize=10];\n" +
         nodes + edges + "}\n";
}

int GraphCommand::run(Session& session) {
  const std::string& out = m_options.output;
  std::string format;
  if (endsWith(out, ".svg")) format = "svg";
  else if (endsWith(out, ".png")) format = "png";
  else if (!out.empty() && !endsWith(out, ".dot") && !endsWith(out, ".gv"))
    throw ToolError::usage("-o: '" + out + "' is not a .svg, .png or .dot file");

  const std::string text = dot(session);
  if (out.empty()) {
    std::cout << text << std::flush;
    return std::cout ? 0 : ToolError::kFailed;
  }
  if (format.empty()) {
    std::ofstream file(out);
    file << text;
    if (!file.flush()) throw ToolError::failed("cannot write '" + out + "'");
    return 0;
  }
  GraphvizDot::render(text, format, out);
  return 0;
}

}  // namespace flowctl
