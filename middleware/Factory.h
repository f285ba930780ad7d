#ifndef TAVRIN_MIDDLEWARE_FACTORY_H
#define TAVRIN_MIDDLEWARE_FACTORY_H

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

// Deletion function of a component class. The destructor is virtual, so
// deleting through the base runs the component's own destructor.
template <class Component>
void Delete(RTObject_impl* component) {
  delete component;
}

}  // namespace RTC

#endif
