#ifndef TAVRIN_TOOLS_PYTHON_OUTPORTHANDLE_H
#define TAVRIN_TOOLS_PYTHON_OUTPORTHANDLE_H

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "tools/python/PortLife.h"
#include "tools/python/SampleType.h"
#include "tools/python/ValueCodec.h"

namespace tavrin::python {

// tavrin.OutPort: what add_out_port() gives a Python component. write()
// codes the sample with the interpreter lock held, then lets the lock go
// for the port's own write, which may push to peers inside it.
//
// Threads: any Python thread, several at once.
class OutPortHandle {
 public:
  OutPortHandle(std::string name, std::shared_ptr<const ValueCodec> codec,
                SampleType::Writer writer, std::shared_ptr<PortLife> life)
      : m_name(std::move(name)),
        m_what("port '" + m_name + "'"),
        m_codec(std::move(codec)),
        m_writer(std::move(writer)),
        m_life(std::move(life)) {}

  const std::string& name() const { return m_name; }
  const ValueCodec& codec() const { return *m_codec; }

  // False when the port could not store the sample. Raises TypeError or
  // ValueError for a value of the wrong type, tavrin.Error once the
  // component has ended.
  bool write(pybind11::handle sample) const;

 private:
  std::string m_name;
  std::string m_what;
  std::shared_ptr<const ValueCodec> m_codec;
  SampleType::Writer m_writer;
  std::shared_ptr<PortLife> m_life;
};

}  // namespace tavrin::python

#endif
