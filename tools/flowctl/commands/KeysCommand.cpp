#include "tools/flowctl/commands/KeysCommand.h"

#include <iostream>
#include <stdexcept>

#include "middleware/security/Keystore.h"
#include "middleware/security/Permissions.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

int KeysCommand::run() {
  const RTC::Keystore keystore(m_options.dir);
  try {
    if (m_options.action == Action::List) {
      for (const RTC::Keystore::Identity& id : keystore.identities())
        std::cout << id.name << "  " << id.permissions.toString() << "  until " << id.notAfter
                  << (id.expired ? "  EXPIRED" : "")
                  << (id.ofThisAuthority ? "" : "  NOT OF THIS AUTHORITY") << std::endl;
      return 0;
    }
    if (m_options.action == Action::Init) {
      keystore.create(m_options.days > 0 ? m_options.days : 3650);
      std::cout << "authority " << keystore.caCertificate() << " (key " << keystore.caKey()
                << ", keep it off the hosts that only run components)" << std::endl;
      return 0;
    }
    try {
      RTC::Keystore::checkName(m_options.name);
    } catch (const RTC::KeystoreError& e) {
      throw ToolError::usage(e.what());
    }
    RTC::Permissions permissions;
    try {
      permissions = RTC::Permissions::parse(m_options.allow);
    } catch (const std::invalid_argument& e) {
      throw ToolError::usage(std::string("--allow: ") + e.what());
    }
    keystore.issue(m_options.name, permissions, m_options.days > 0 ? m_options.days : 365,
                   m_options.expired);
    std::cout << "identity " << m_options.name << " (" << permissions.toString() << ") "
              << keystore.identityFile(m_options.name) << std::endl;
    return 0;
  } catch (const RTC::KeystoreError& e) {
    throw ToolError::failed(e.what());
  }
}

}  // namespace flowctl
