#ifndef TAVRIN_TOOLS_PYTHON_INPORTCALLBACK_H
#define TAVRIN_TOOLS_PYTHON_INPORTCALLBACK_H

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <omniORB4/CORBA.h>
#include <pybind11/pybind11.h>

#include "tools/python/ErrorLog.h"
#include "tools/python/PortLife.h"
#include "tools/python/PortThreadGil.h"
#include "tools/python/ValueCodec.h"

namespace tavrin::python {

// The Python callback of an in-port: each sample written into the port is
// read into a Python object and handed to it on the writer's thread, with
// the interpreter lock taken for that call only. An exception it raises
// goes to the component's ErrorLog; the port goes on with the next sample.
//
// Held by the port's C++ callback, which the runtime destroys after the
// component: it lets its Python objects go with the lock taken.
//
// Threads: deliver() on the ports' writer threads, several at once.
class InPortCallback {
 public:
  InPortCallback(pybind11::object callback, std::shared_ptr<const ValueCodec> codec,
                 std::shared_ptr<ErrorLog> errors, std::shared_ptr<PortLife> life,
                 const std::string& port)
      : m_callback(std::move(callback)),
        m_codec(std::move(codec)),
        m_errors(std::move(errors)),
        m_life(std::move(life)),
        m_where("the callback of port '" + port + "'") {}

  ~InPortCallback() {
    PortThreadGil gil;
    if (gil.held()) {
      m_callback = pybind11::object();
    } else {
      m_callback.release();
    }
  }

  InPortCallback(const InPortCallback&) = delete;
  InPortCallback& operator=(const InPortCallback&) = delete;

  void deliver(cdrMemoryStream& sample) {
    if (!m_life->open()) return;
    PortThreadGil gil;
    if (!gil.held()) return;
    try {
      sample.rewindInputPtr();
      pybind11::object value = m_codec->read(sample);
      m_callback(value);
    } catch (pybind11::error_already_set& e) {
      e.restore();
      m_errors->report(m_where);
    } catch (const std::exception& e) {
      // A sample the port's own type could not be read into Python.
      PyErr_SetString(PyExc_RuntimeError, e.what());
      m_errors->report(m_where);
    } catch (const CORBA::Exception& e) {
      PyErr_SetString(PyExc_RuntimeError, (std::string("the sample could not be read (") +
                                           e._name() + ")").c_str());
      m_errors->report(m_where);
    }
  }

 private:
  pybind11::object m_callback;
  std::shared_ptr<const ValueCodec> m_codec;
  std::shared_ptr<ErrorLog> m_errors;
  std::shared_ptr<PortLife> m_life;
  std::string m_where;
};

}  // namespace tavrin::python

#endif
