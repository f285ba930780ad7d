/*
 * Moves samples between Python objects and ports through a CDR stream of the calling thread;
 * coding needs the interpreter lock, while the port call runs without it, so that other Python
 * threads can go on meanwhile.
 */
#include <omniORB4/CORBA.h>

#include "tools/python/InPortHandle.h"
#include "tools/python/ModuleError.h"
#include "tools/python/OutPortHandle.h"

namespace py = pybind11;

namespace tavrin::python {

bool OutPortHandle::write(py::handle sample) const {
  // Each thread codes into a stream of its own.
  thread_local cdrMemoryStream stream;
  stream.rewindPtrs();
  m_codec->write(sample, stream, m_what);
  bool open = true;
  bool stored = false;
  {
    py::gil_scoped_release unlocked;
    // Declared after the release, so it ends first: a thread waiting for the interpreter lock does
    // not hold up close().
    PortLife::Use use(*m_life);
    open = static_cast<bool>(use);
    if (open) stored = m_writer(stream);
  }
  if (!open) throw ModuleError::raise("port '" + m_name + "': its component has ended");
  return stored;
}

py::object InPortHandle::read() const {
  thread_local cdrMemoryStream stream;
  bool got = false;
  {
    py::gil_scoped_release unlocked;
    PortLife::Use use(*m_life);
    if (!use) got = false;
    else got = m_reader(stream);
  }
  if (!got) return py::none();
  stream.rewindInputPtr();
  return m_codec->read(stream);
}

}  // namespace tavrin::python
