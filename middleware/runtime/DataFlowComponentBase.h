#ifndef TAVRIN_MIDDLEWARE_DATAFLOWCOMPONENTBASE_H
#define TAVRIN_MIDDLEWARE_DATAFLOWCOMPONENTBASE_H

#include "middleware/base/InternalHeader.h"

#include "middleware/runtime/RTObject_impl.h"

namespace RTC {

// Base of data-flow components: a component whose work is driven by the
// samples and the periodic step of its execution context.
class DataFlowComponentBase : public RTObject_impl {
 public:
  explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
  ~DataFlowComponentBase() override = default;
};

}  // namespace RTC

#endif
