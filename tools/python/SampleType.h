#ifndef TAVRIN_TOOLS_PYTHON_SAMPLETYPE_H
#define TAVRIN_TOOLS_PYTHON_SAMPLETYPE_H

#include <functional>
#include <string>

#include <omniORB4/CORBA.h>

namespace tavrin::python {

class PythonComponent;

// One sample type that Python components can carry: the C++ type behind a
// port, seen by the module only through its type code and its samples'
// CDR form. The built-in types are the module's own; a user's IDL types
// come in their own extension (tavrin_add_python_types), which hands its
// SampleTypeOf<T> objects to the module.
//
// Everything here is virtual or inline, so that an object made in another
// extension works in this one.
class SampleType {
 public:
  // Gets each sample written into an in-port, as CDR from the stream's
  // start, on the thread that wrote it.
  using Sink = std::function<void(cdrMemoryStream&)>;
  // Reads the stream from its start as a sample and writes it into an
  // out-port; false when the port could not store it.
  using Writer = std::function<bool(cdrMemoryStream&)>;
  // Takes the newest sample not read yet from an in-port into the stream;
  // false when there is none.
  using Reader = std::function<bool(cdrMemoryStream&)>;

  virtual ~SampleType() = default;

  // The sample's type code (a struct), owned by the type.
  virtual CORBA::TypeCode_ptr typeCode() const = 0;
  // True when the type's ports carry batches too.
  virtual bool batches() const = 0;

  virtual Reader addInPort(PythonComponent& component, const std::string& name,
                           Sink sink) const = 0;
  virtual Writer addOutPort(PythonComponent& component, const std::string& name) const = 0;
};

}  // namespace tavrin::python

#endif
