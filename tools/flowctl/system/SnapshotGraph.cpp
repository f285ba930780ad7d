#include "tools/flowctl/system/SnapshotGraph.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "tools/flowctl/system/DotText.h"

namespace flowctl {

namespace {

std::string cssClass(const std::string& status) {
  std::string out;
  for (char c : status) out += c == ' ' ? '-' : c;
  return out;
}

}  // namespace

int SnapshotGraph::rowLength(int layers, int widest) {
  // A step (a component and its edge's label) is about 250 points wide, a
  // row of components about 100 high: K steps a row over layers/K rows
  // of `widest` components draw at about 7:4, a window's shape, when K is
  // near the square root of 0.7 times layers times widest.
  const int balanced =
      static_cast<int>(std::ceil(std::sqrt(0.7 * static_cast<double>(layers) * std::max(widest, 1))));
  return std::max(kMinRow, balanced);
}

std::string SnapshotGraph::dot(const nlohmann::json& snapshot) {
  std::map<std::string, int> index;  // component name -> node
  std::vector<std::string> names;
  for (const auto& c : snapshot["components"]) {
    index[c["name"].get<std::string>()] = static_cast<int>(names.size());
    names.push_back(c["name"]);
  }
  const auto componentOf = [&](const std::string& address) {
    const auto it = index.find(address.substr(0, address.rfind(':')));
    return it == index.end() ? -1 : it->second;
  };

  // Layers: the longest way from a source, over the edges that do not
  // close a loop (a depth-first walk drops those).
  const int n = static_cast<int>(names.size());
  std::vector<std::vector<int>> next(n);
  for (const auto& c : snapshot["connections"]) {
    const int a = componentOf(c["from"]), b = componentOf(c["to"]);
    if (a >= 0 && b >= 0 && a != b) next[a].push_back(b);
  }
  std::vector<int> mark(n, 0), order;
  std::vector<std::vector<int>> forward(n);
  std::function<void(int)> visit = [&](int v) {
    mark[v] = 1;
    for (int w : next[v]) {
      if (mark[w] == 1) continue;  // back to a component on the way: a loop
      forward[v].push_back(w);
      if (mark[w] == 0) visit(w);
    }
    mark[v] = 2;
    order.push_back(v);
  };
  for (int v = 0; v < n; ++v)
    if (mark[v] == 0) visit(v);
  std::vector<int> layer(n, 0);
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    for (int w : forward[*it]) layer[w] = std::max(layer[w], layer[*it] + 1);
  int layers = 0;
  std::map<int, int> perLayer;
  for (int v = 0; v < n; ++v) {
    layers = std::max(layers, layer[v] + 1);
    ++perLayer[layer[v]];
  }
  int widest = 1;
  for (const auto& [l, count] : perLayer) widest = std::max(widest, count);
  const int row = rowLength(layers, widest);
  const auto rowOf = [&](int v) { return layers > kLongestRow ? layer[v] / row : 0; };

  // Declared in the order they are laid out, row by row and step by step:
  // Graphviz keeps the first order it is given where it can, which keeps
  // the rows of a wrapped chain one under the other.
  std::vector<int> drawOrder(n);
  for (int v = 0; v < n; ++v) drawOrder[v] = v;
  std::stable_sort(drawOrder.begin(), drawOrder.end(), [&](int a, int b) { return layer[a] < layer[b]; });

  std::string nodes, edges;
  for (int v : drawOrder) {
    const auto& c = snapshot["components"][static_cast<std::size_t>(v)];
    std::string inFields, outFields;  // in-ports drawn left, the others right
    for (const auto& p : c["ports"]) {
      std::string& fields = p["kind"] == "DataInPort" ? inFields : outFields;
      fields += std::string(fields.empty() ? "" : "|") + "<" + DotText::field(p["name"]) + ">" + DotText::record(p["name"]);
    }
    const std::string name = c["name"];
    const std::string status = c.value("status", "answering");
    std::string title = DotText::record(name);
    std::string look;
    if (status != "answering") {
      title += "\n(" + DotText::record(status) + ")";
      look = ", class=" + DotText::quoted(cssClass(status)) +
             ", style=\"filled,dashed\", fillcolor=\"#eaecf0\", color=\"#98a2b3\", fontcolor=\"#667085\"";
    }
    nodes += "  " + DotText::quoted(name) + " [label=" + DotText::recordLabel("{{" + inFields + "}|" + title + "|{" + outFields + "}}") +
             look + "];\n";
  }
  for (const auto& c : snapshot["connections"]) {
    const std::string id = c["id"];
    std::string ends[2];
    int nodesOf[2];
    for (int e = 0; e < 2; ++e) {
      const std::string address = c[e == 0 ? "from" : "to"];
      nodesOf[e] = componentOf(address);
      if (nodesOf[e] >= 0) {
        ends[e] = DotText::quoted(names[nodesOf[e]]) + ":" + DotText::field(address.substr(address.rfind(':') + 1));
      } else {
        // A peer no bound component owns: its own box.
        const std::string node = address == "(peer gone)" ? "gone:" + id : "peer:" + address;
        ends[e] = DotText::quoted(node);
        nodes += "  " + DotText::quoted(node) + " [shape=box, style=dashed, label=" +
                 DotText::quoted(address == "(peer gone)" ? "peer gone" : address) + "];\n";
      }
    }
    const std::string flow = c.value("flow", "Push");
    std::string label = c.value("interface", "") + "\n" + (flow == "Pull" ? flow : c.value("subscription", flow));
    if (!c.value("rate", "").empty()) label += " " + c.value("rate", "") + " Hz";
    label += "\n" + c.value("state", "unknown");
    std::string attributes = "id=" + DotText::quoted(id) + ", label=" + DotText::quoted(label);
    if (!c.value("ends", "").empty())
      attributes += ", class=" + DotText::quoted(cssClass(c["ends"])) + ", style=dashed, color=\"#98a2b3\"";
    // An edge onto the next row is drawn back across; it must not pull
    // its ends into one row.
    if (nodesOf[0] >= 0 && nodesOf[1] >= 0 && rowOf(nodesOf[0]) != rowOf(nodesOf[1]))
      attributes += ", constraint=false";
    edges += "  " + ends[0] + " -> " + ends[1] + " [" + attributes + "];\n";
  }
  return "digraph flow {\n  rankdir=LR;\n  node [shape=record, fontname=\"Helvetica\"];\n"
         "  edge [fontname=\"Helvetica\", fontsize=10];\n" +
         nodes + edges + "}\n";
}

}  // namespace flowctl
