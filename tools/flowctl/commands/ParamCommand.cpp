#include "tools/flowctl/commands/ParamCommand.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "tools/flowctl/client/ParameterClient.h"

namespace flowctl {

using Json = nlohmann::ordered_json;

namespace {

// "[0, 10]", "[0, ...]", "slow|fast" or "".
std::string boundsOf(const TavrinConf::ParameterInfo& p) {
  const std::string low = static_cast<const char*>(p.minimum);
  const std::string high = static_cast<const char*>(p.maximum);
  if (!low.empty() || !high.empty())
    return "[" + (low.empty() ? std::string("...") : low) + ", " +
           (high.empty() ? std::string("...") : high) + "]";
  std::string allowed;
  for (CORBA::ULong i = 0; i < p.allowed.length(); ++i)
    allowed += (i == 0 ? "" : "|") + std::string(p.allowed[i]);
  return allowed;
}

void printTable(const TavrinConf::ParameterInfoList& list) {
  std::vector<std::vector<std::string>> rows{
      {"NAME", "TYPE", "VALUE", "DEFAULT", "BOUNDS", "DESCRIPTION"}};
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const TavrinConf::ParameterInfo& p = list[i];
    rows.push_back({static_cast<const char*>(p.name), static_cast<const char*>(p.type),
                    static_cast<const char*>(p.value), static_cast<const char*>(p.default_value),
                    boundsOf(p), static_cast<const char*>(p.description)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c)
      line += c + 1 == row.size() ? row[c] : row[c] + std::string(widths[c] - row[c].size() + 2, ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::cout << line << '\n';
  }
  std::cout.flush();
}

// name: value, each as --params-file reads it back: numbers and flags
// plain, lists in flow style, strings quoted where YAML would read them as
// something else.
std::string dumpYaml(const std::string& label, const TavrinConf::ParameterInfoList& list) {
  YAML::Emitter out;
  out << YAML::Comment("parameters of " + label);
  out << YAML::BeginMap;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const std::string type = static_cast<const char*>(list[i].type);
    const std::string value = static_cast<const char*>(list[i].value);
    out << YAML::Key << static_cast<const char*>(list[i].name) << YAML::Value;
    if (type == "double[]") {
      const Json numbers = ParameterClient::typedValue(type, value);
      out << YAML::Flow << YAML::BeginSeq;
      for (const Json& n : numbers) out << n.dump();
      out << YAML::EndSeq;
    } else if (type == "string") {
      out << YAML::DoubleQuoted << value;
    } else {
      out << value;
    }
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace

int ParamCommand::run(Session& session) {
  ParameterClient client(session, m_options.address);
  const bool json = m_options.format == "json";
  switch (m_options.action) {
    case Action::List: {
      TavrinConf::ParameterInfoList_var list = client.list();
      if (json) {
        Json out = Json::array();
        for (CORBA::ULong i = 0; i < list->length(); ++i) out.push_back(ParameterClient::json(list[i]));
        std::cout << out.dump(2) << std::endl;
      } else {
        printTable(list.in());
      }
      return 0;
    }
    case Action::Get: {
      TavrinConf::ParameterInfo_var info = client.get(m_options.name);
      if (json) std::cout << ParameterClient::json(info.in()).dump(2) << std::endl;
      else std::cout << static_cast<const char*>(info->value) << std::endl;
      return 0;
    }
    case Action::Set:
      client.set(m_options.name, m_options.value);
      return 0;
    case Action::Dump: {
      TavrinConf::ParameterInfoList_var list = client.list();
      std::cout << dumpYaml(client.label(), list.in());
      std::cout.flush();
      return 0;
    }
  }
  return 0;
}

}  // namespace flowctl
