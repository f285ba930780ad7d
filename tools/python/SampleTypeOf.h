#ifndef TAVRIN_TOOLS_PYTHON_SAMPLETYPEOF_H
#define TAVRIN_TOOLS_PYTHON_SAMPLETYPEOF_H

#include <string>
#include <utility>

#include <tavrin/tavrin.h>

#include "tools/python/PythonComponent.h"
#include "tools/python/SampleType.h"

namespace tavrin::python {

// The sample type T (an IDL struct with its generated Any and CDR
// operators) as Python components use it: its ports are the kit's typed
// ports of T, and samples cross into Python as T's CDR form.
//
// Threads: the sink runs on the port's writer threads; the writer and the
// reader on whatever thread calls them. Each thread codes through a
// stream of its own.
template <class T>
class SampleTypeOf final : public SampleType {
 public:
  SampleTypeOf() {
    CORBA::Any sample;
    sample <<= T{};
    m_type = sample.type();
  }

  CORBA::TypeCode_ptr typeCode() const override { return m_type.in(); }
  bool batches() const override { return RTC::hasBatchSequence<T>; }

  Reader addInPort(PythonComponent& component, const std::string& name,
                   Sink sink) const override {
    auto& input = component.template inPort<T>(name, [sink = std::move(sink)](const T& value) {
      cdrMemoryStream& stream = threadStream();
      value >>= stream;
      sink(stream);
    });
    return [&input](cdrMemoryStream& stream) {
      T value;
      if (!input.read(value)) return false;
      stream.rewindPtrs();
      value >>= stream;
      return true;
    };
  }

  Writer addOutPort(PythonComponent& component, const std::string& name) const override {
    auto& output = component.template outPort<T>(name);
    return [&output](cdrMemoryStream& stream) {
      T value;
      stream.rewindInputPtr();
      value <<= stream;
      return output.write(value);
    };
  }

 private:
  // Emptied for each sample: a sample's CDR starts at the stream's start,
  // where the reader's alignment starts too.
  static cdrMemoryStream& threadStream() {
    thread_local cdrMemoryStream stream;
    stream.rewindPtrs();
    return stream;
  }

  CORBA::TypeCode_var m_type;
};

}  // namespace tavrin::python

#endif
