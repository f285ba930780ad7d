#ifndef TAVRIN_TOOLS_FLOWCTL_SYSTEMFILE_H
#define TAVRIN_TOOLS_FLOWCTL_SYSTEMFILE_H

#include <string>
#include <utility>
#include <vector>

namespace flowctl {

// A system described in YAML: the connections that are to exist between
// components' ports, each with the connector properties it is to carry,
// the parameters components are to have, and the processes to start.
//
//   connections:
//     - from: Tavrin0.rtc:out
//       to: Tavrin1.rtc:in
//       properties:
//         dataport.subscription_type: New
//
// Every malformed part is a ToolError (usage) that names the file, the line
// and the key: "sys.yaml:4:7: connection has no 'to'". A property key
// under "dataport." that the runtime does not read is one ("sys.yaml:5:9:
// unknown connection property 'dataport.subscripton_type' (did you mean
// dataport.subscription_type?)").
class SystemFile {
 public:
  struct Connection {
    std::string from;  // "ADDR:PORT"
    std::string to;
    std::vector<std::pair<std::string, std::string>> properties;  // in file order
    int line = 0;      // 1-based, of the entry's first key
  };

  // A parameter's value the file gives, as the component reads it ("4",
  // "[1, 2]"); nested maps in the file spell dotted names.
  struct ParamSetting {
    std::string name;
    std::string value;
    int line = 0;    // 1-based, of the name
    int column = 0;
  };

  // A component's settings, keyed by its address in the naming service:
  //   components:
  //     Doubler0.rtc:
  //       params:
  //         gain: 4
  struct ComponentSettings {
    std::string address;
    std::vector<ParamSetting> params;  // in file order
    int line = 0;
  };

  // A local program that `flowctl up` starts and `flowctl down` stops:
  //   processes:
  //     - name: relay
  //       command: [build/bin/TavrinComp, --naming, localhost:2809]
  //       restart: on-failure     # always, on-failure or never (default)
  struct Process {
    std::string name;
    std::vector<std::string> command;  // argv, run as is (no shell)
    std::string restart = "never";
    // Passed as --param NAME=VALUE after the command's own arguments.
    std::vector<ParamSetting> params;
    int line = 0;
  };

  static SystemFile load(const std::string& path);
  static SystemFile parse(const std::string& text, const std::string& path);

  const std::string& path() const { return m_path; }
  const std::vector<Connection>& connections() const { return m_connections; }
  const std::vector<Process>& processes() const { return m_processes; }
  const std::vector<ComponentSettings>& componentSettings() const { return m_components; }

  // The object part of every address the file names, each once, in order.
  std::vector<std::string> components() const;

 private:
  std::string m_path;
  std::vector<Connection> m_connections;
  std::vector<Process> m_processes;
  std::vector<ComponentSettings> m_components;
};

}  // namespace flowctl

#endif
