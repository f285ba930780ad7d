#ifndef TAVRIN_TOOLS_PYTHON_VALUECODEC_H
#define TAVRIN_TOOLS_PYTHON_VALUECODEC_H

#include <memory>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>
#include <pybind11/pybind11.h>

namespace tavrin::python {

// Reads and writes values of one IDL type as Python objects, from the
// type code alone, straight from and into the value's CDR form:
//   a struct is an instance of a class made for it (tavrin.Sample's
//   subclass of the struct's name: attributes in the struct's order), a
//   sequence or an array a list, a string a str, an enum its member's
//   name, a char a one-letter str, a boolean a bool, a number an int or a
//   float.
// Written, a struct may also be a dict of its fields: those left out are
// zero, empty or the first enum member, and a time stamp "tm" of type
// RTC::Time at the top is the time of writing. A value of the wrong kind
// or out of range raises TypeError or ValueError naming the field, the
// type it takes and what it was given.
//
// The plan is made once, when the codec is; unions, object references,
// anys, wide strings and fixed-point numbers are refused then, naming
// the member.
//
// Threads: any, with the interpreter lock held for read() and write().
class ValueCodec {
 public:
  // Throws std::invalid_argument for a type it cannot carry. Needs the
  // interpreter lock (it may make classes).
  explicit ValueCodec(CORBA::TypeCode_ptr type);
  ~ValueCodec();

  ValueCodec(const ValueCodec&) = delete;
  ValueCodec& operator=(const ValueCodec&) = delete;

  // "RTC::TimedDouble", "sequence<double>", ...
  const std::string& name() const;
  CORBA::TypeCode_ptr typeCode() const { return m_type.in(); }
  // The class of a struct's values; None for other types.
  pybind11::object sampleClass() const;

  // The value at the stream's read position.
  pybind11::object read(cdrStream& stream) const;
  // `value` in CDR at the stream's write position. `what` names the
  // value for the messages of a wrong one ("port 'out'").
  void write(pybind11::handle value, cdrStream& stream, const std::string& what) const;
  // The value that a struct's field left out takes.
  pybind11::object zero() const;

  // The IDL name of `type` for messages.
  static std::string idlName(CORBA::TypeCode_ptr type);
  // The struct class of the same name and fields as `type`'s, made once
  // per repository id (nested structs share theirs).
  static pybind11::object classOf(CORBA::TypeCode_ptr type);
  // The class made for the struct of that scoped name ("PyLab::Point") or
  // short name, or None when no carried type holds such a struct.
  static pybind11::object findClass(const std::string& name);
  // The module's Python half (tavrin.Sample, its class maker): given once
  // at import.
  static void setHelpers(pybind11::object sampleBase, pybind11::object classMaker,
                         pybind11::object constant, pybind11::object array);
  // The name of what `value` is, for messages: a sample's IDL type, or
  // the Python type's name.
  static std::string kindOf(pybind11::handle value);

  struct Node;

 private:
  CORBA::TypeCode_var m_type;
  std::vector<std::unique_ptr<Node>> m_nodes;
  const Node* m_root = nullptr;
};

}  // namespace tavrin::python

#endif
