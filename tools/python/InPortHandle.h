#ifndef TAVRIN_TOOLS_PYTHON_INPORTHANDLE_H
#define TAVRIN_TOOLS_PYTHON_INPORTHANDLE_H

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "tools/python/PortLife.h"
#include "tools/python/SampleType.h"
#include "tools/python/ValueCodec.h"

namespace tavrin::python {

// tavrin.InPort: what add_in_port() gives a Python component. Besides the
// callback given to add_in_port(), read() takes the newest sample not
// read yet.
//
// Threads: any Python thread.
class InPortHandle {
 public:
  InPortHandle(std::string name, std::shared_ptr<const ValueCodec> codec,
               SampleType::Reader reader, std::shared_ptr<PortLife> life)
      : m_name(std::move(name)),
        m_codec(std::move(codec)),
        m_reader(std::move(reader)),
        m_life(std::move(life)) {}

  const std::string& name() const { return m_name; }
  const ValueCodec& codec() const { return *m_codec; }

  // The newest sample not read yet, or None.
  pybind11::object read() const;

 private:
  std::string m_name;
  std::shared_ptr<const ValueCodec> m_codec;
  SampleType::Reader m_reader;
  std::shared_ptr<PortLife> m_life;
};

}  // namespace tavrin::python

#endif
