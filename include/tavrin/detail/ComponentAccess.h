#ifndef TAVRIN_DETAIL_COMPONENTACCESS_H
#define TAVRIN_DETAIL_COMPONENTACCESS_H

// Included by <tavrin/Component.h> only; for the kit's runtime side and the
// runtime's own tests, never for a component's own code.

#include "tavrin/detail/ComponentServant.h"

namespace tavrin {

namespace detail {

// What the kit's runtime side reaches in a component and its ports: the
// servant the manager drives, the factory functions it registers, and the
// typed ports behind an Input or Output.
struct ComponentAccess {
  static RTC::RTObject_impl& servant(Component& component) { return *component.m_servant; }

  // The manager's factory functions of component class C: it drives the
  // servant; deleting the servant's component deletes the servant too.
  template <class C>
  static RTC::RTObject_impl* create(RTC::Manager* manager) {
    return (new C(manager))->m_servant;
  }
  static void destroy(RTC::RTObject_impl* servant) {
    if (servant != nullptr) delete &static_cast<Component::Servant*>(servant)->component();
  }

  template <class T>
  static RTC::InPort<T, RTC::RingBuffer>& port(Input<T>& input) { return input.port(); }
  template <class T>
  static RTC::OutPort<T, RTC::RingBuffer>& port(Output<T>& output) { return output.port(); }
};

}  // namespace detail

}  // namespace tavrin

#endif
