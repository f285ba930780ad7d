#include "tools/flowctl/commands/LifecycleCommand.h"

#include <iostream>

#include "middleware/base/ReturnCode.h"
#include "middleware/security/SecureTransport.h"

namespace flowctl {

const char* LifecycleCommand::nameOf(Action action) {
  switch (action) {
    case Action::Activate: return "activate";
    case Action::Deactivate: return "deactivate";
    case Action::Reset: return "reset";
    case Action::Exit: return "exit";
  }
  return "?";
}

int LifecycleCommand::run(Session& session) {
  const Address address = Address::parse(m_options.address);
  RTC::RTObject_var comp = session.component(address);
  const std::string label = address.label();
  const char* verb = nameOf(m_options.action);

  RTC::ReturnCode_t rc = RTC::RTC_OK;
  if (m_options.action == Action::Exit) {
    try {
      rc = comp->exit();
    } catch (const CORBA::COMM_FAILURE& e) {
      // The process may end before its reply is out; a request that got
      // there has done its work. Over TLS the request may also have gone
      // out before the component refused the handshake: then it did not.
      if (e.completed() == CORBA::COMPLETED_NO || RTC::SecureTransport::handshakeFailed())
        throw ToolError::failed(session.describe(e, label));
    } catch (const CORBA::SystemException& e) {
      throw ToolError::failed(session.describe(e, label));
    }
  } else {
    RTC::ExecutionContextList_var contexts =
        session.remote(label, [&] { return comp->get_owned_contexts(); });
    if (contexts->length() == 0 || CORBA::is_nil(contexts[0]))
      throw ToolError::failed(label + " owns no execution context to " + verb + " it in");
    RTC::ExecutionContext_var context = RTC::ExecutionContext::_duplicate(contexts[0]);
    if (m_options.action == Action::Activate) {
      // Activating an active component is no failure: it is where it was
      // asked to be.
      const RTC::LifeCycleState state =
          session.remote(label + "'s execution context",
                         [&] { return context->get_component_state(comp.in()); });
      if (state == RTC::ACTIVE_STATE) {
        std::cout << label << " is already active" << std::endl;
        return 0;
      }
    }
    rc = session.remote(label + "'s execution context", [&] {
      switch (m_options.action) {
        case Action::Activate: return context->activate_component(comp.in());
        case Action::Deactivate: return context->deactivate_component(comp.in());
        default: return context->reset_component(comp.in());
      }
    });
  }
  if (rc != RTC::RTC_OK)
    throw ToolError::failed(label + " refused to " + verb + ": " + RTC::toString(rc));
  return 0;
}

}  // namespace flowctl
