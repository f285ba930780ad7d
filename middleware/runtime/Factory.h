#ifndef TAVRIN_MIDDLEWARE_FACTORY_H
#define TAVRIN_MIDDLEWARE_FACTORY_H

#include "middleware/base/InternalHeader.h"

namespace RTC {

class Manager;
class RTObject_impl;

using FactoryNewFunc = RTObject_impl* (*)(Manager*);
using FactoryDeleteFunc = void (*)(RTObject_impl*);

// Creation function of a component class, registered with its profile.
template <class Component>
RTObject_impl* Create(Manager* manager) {
  return new Component(manager);
}

// Deletion function of a component class. The pointer is turned back into
// the component's own type first: RTObject_impl is incomplete here, and a
// delete through it would be bound now, without any destructor (clang does
// exactly that), instead of where the template is used.
template <class Component>
void Delete(RTObject_impl* component) {
  delete static_cast<Component*>(component);
}

}  // namespace RTC

#endif
