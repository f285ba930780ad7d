#ifndef TAVRIN_TOOLS_PYTHON_TIMERHANDLE_H
#define TAVRIN_TOOLS_PYTHON_TIMERHANDLE_H

#include <memory>

#include <tavrin/tavrin.h>

#include "tools/python/PortLife.h"

namespace tavrin::python {

// tavrin.Timer: what add_timer() gives a Python component; the kit's timer
// while the component lives.
struct TimerHandle {
  tavrin::Timer* timer;
  std::shared_ptr<PortLife> life;
};

}  // namespace tavrin::python

#endif
