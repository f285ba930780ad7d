/*
 * Brings the parameters of components to the values a system file gives them. The current values
 * are fetched once for each component, and a setting is sent when it differs from them. ToolErrors
 * go to fail(), so the run carries on with the next setting or component, and run() returns the
 * highest status met.
 */
#include "tools/flowctl/system/ParameterReconcile.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "tools/flowctl/ToolError.h"
#include "tools/flowctl/client/ParameterClient.h"

namespace flowctl {

int ParameterReconcile::run() {
  for (const SystemFile::ComponentSettings& settings : m_file.componentSettings())
    component(settings);
  return m_status;
}

void ParameterReconcile::fail(int status, const std::string& message) {
  m_status = std::max(m_status, status);
  m_failures.insert(message);
  // In quiet mode a message found in m_lastFailures is not printed again, though it still counts
  // in the status and in m_failures.
  if (!m_quiet || !m_lastFailures.count(message)) std::cerr << "flowctl: " << message << std::endl;
}

void ParameterReconcile::component(const SystemFile::ComponentSettings& settings) {
  if (settings.params.empty()) return;
  const std::string& address = settings.address;
  std::map<std::string, std::pair<std::string, std::string>> current;  // name -> type, value
  try {
    // A ToolError while connecting or listing reaches the outer catch and ends this component; one
    // from set() is caught in the loop, so the settings after it are still tried.
    ParameterClient client(m_session, address);
    TavrinConf::ParameterInfoList_var list = client.list();
    for (CORBA::ULong i = 0; i < list->length(); ++i)
      current[static_cast<const char*>(list[i].name)] = {static_cast<const char*>(list[i].type),
                                                         static_cast<const char*>(list[i].value)};
    std::vector<std::string> names;
    for (const auto& entry : current) names.push_back(entry.first);
    for (const SystemFile::ParamSetting& p : settings.params) {
      const std::string where =
          m_file.path() + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": ";
      const std::string line = address + " " + p.name + " " + p.value;
      const auto it = current.find(p.name);
      if (it == current.end()) {
        // Asked of the component, which names the nearest parameter.
        try {
          TavrinConf::ParameterInfo_var unused = client.get(p.name);
        } catch (const ToolError& e) {
          fail(ToolError::kUsage, where + e.what());
        }
        continue;
      }
      if (ParameterClient::sameValue(it->second.first, it->second.second, p.value)) {
        if (!m_quiet) std::cout << "keep " << line << std::endl;
        continue;
      }
      // A dry run skips the call but still prints the "set" line below, which appears in quiet
      // mode as well.
      if (!m_dryRun) {
        try {
          client.set(p.name, p.value);
        } catch (const ToolError& e) {
          fail(e.status(), where + e.what());
          continue;
        }
      }
      std::cout << "set " << line << std::endl;
    }
  } catch (const ToolError& e) {
    fail(ToolError::kFailed, e.what());
  }
}

}  // namespace flowctl
