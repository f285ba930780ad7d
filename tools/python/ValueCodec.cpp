/*
 * Converts between Python values and the CDR form of an IDL type known only by its type code.
 * Planner turns the type code once into a tree of Nodes, which the recursive read() and write()
 * then walk for each sample. Struct nodes refer to Python classes shared through the classes()
 * map. A wrong value is thrown as a FieldError that gathers its path on the way up, and
 * ValueCodec::write() turns it into a ValueError or TypeError. setHelpers() has to run before a
 * struct is planned, and the interpreter lock must be held throughout.
 */
#include "tools/python/ValueCodec.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <BasicDataType.hh>

namespace py = pybind11;

namespace tavrin::python {

namespace {

// Deeper than any sample type needs; a recursive type stops here.
constexpr int kMaxDepth = 16;

// The module's Python half, kept for the process's life: codecs and their
// classes outlive every interpreter scope that could free them safely.
struct Helpers {
  // Base class of the samples; a type derived from it is expected to have a _type attribute with
  // its scoped name.
  py::object sampleBase;
  // Called with the short name, the scoped name and the list of field names; returns the struct's
  // class.
  py::object classMaker;
  // Called with a value; the result serves as the maker of that value.
  py::object constant;
  // Called with a length and the element's maker; the result serves as the array's maker.
  py::object array;
};
Helpers& helpers() {
  static Helpers* kept = new Helpers();
  return *kept;
}

// Keyed by repository id, or by scoped name for a type without an id, so that codecs sharing a
// struct share its class.
std::map<std::string, py::object>& classes() {
  static auto* kept = new std::map<std::string, py::object>();
  return *kept;
}

// A wrong value on the way down; the path of fields is added on the way up.
struct FieldError {
  std::string path;     // "tm.sec", "data[3]", "" for the value itself
  std::string message;  // "takes double, not str"
  bool range = false;   // ValueError rather than TypeError
};

// Puts a field's name before the path found below it: "data" and "[3]" give "data[3]", "tm" and
// "sec" give "tm.sec", and an empty tail leaves "tm".
std::string join(const std::string& head, const std::string& tail) {
  if (tail.empty()) return head;
  if (tail[0] == '[') return head + tail;
  return head + "." + tail;
}

// Takes the part between "IDL:" and the last colon and turns slashes into "::", so
// "IDL:RTC/TimedDouble:1.0" gives "RTC::TimedDouble". Falls back to the plain name when the id has
// another form, is empty, or the kind has none and id() throws.
std::string scopedName(CORBA::TypeCode_ptr type) {
  try {
    std::string id = type->id();
    if (id.rfind("IDL:", 0) == 0) {
      id = id.substr(4, id.rfind(':') - 4);
      std::string out;
      for (char c : id) out += c == '/' ? std::string("::") : std::string(1, c);
      if (!out.empty()) return out;
    }
  } catch (const CORBA::Exception&) {
  }
  return type->name();
}

}  // namespace

// One level of a planned type. The raw pointers to other nodes do not own them: the nodes sit
// behind unique_ptrs in one vector, so their addresses hold while the vector grows and end with
// it.
struct ValueCodec::Node {
  CORBA::TCKind kind = CORBA::tk_null;
  std::string name;
  CORBA::ULong length = 0;  // an array's length, a sequence's or string's bound
  const Node* element = nullptr;
  std::vector<const Node*> members;
  std::vector<std::string> memberNames;
  std::vector<py::object> memberKeys;  // the names as interned str
  std::vector<py::object> labels;      // an enum's members
  std::vector<std::string> labelText;
  py::object cls;                      // a struct's class
  py::object maker;                    // makes the zero value (a class, int, list, ...)
  long timeMember = -1;                // a struct's "tm" of type RTC::Time
};

namespace {

using Node = ValueCodec::Node;

// Returns null for a kind that is not basic; plan() and idlName() choose their branch by that.
const char* basicName(CORBA::TCKind kind) {
  switch (kind) {
    case CORBA::tk_short: return "short";
    case CORBA::tk_long: return "long";
    case CORBA::tk_ushort: return "unsigned short";
    case CORBA::tk_ulong: return "unsigned long";
    case CORBA::tk_longlong: return "long long";
    case CORBA::tk_ulonglong: return "unsigned long long";
    case CORBA::tk_float: return "float";
    case CORBA::tk_double: return "double";
    case CORBA::tk_boolean: return "boolean";
    case CORBA::tk_char: return "char";
    case CORBA::tk_octet: return "octet";
    case CORBA::tk_string: return "string";
    default: return nullptr;
  }
}

// The texts complete the message of plan(), as in "field 'x' is an any, which Python ports do not
// carry".
const char* refusedName(CORBA::TCKind kind) {
  switch (kind) {
    case CORBA::tk_union: return "a union";
    case CORBA::tk_objref: return "an object reference";
    case CORBA::tk_any: return "an any";
    case CORBA::tk_wstring: return "a wide string";
    case CORBA::tk_wchar: return "a wide char";
    case CORBA::tk_fixed: return "a fixed-point number";
    case CORBA::tk_longdouble: return "a long double";
    case CORBA::tk_TypeCode: return "a TypeCode";
    default: return "a value of a kind";
  }
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// Builds the nodes depth first into the caller's vector, children before their parent. The vector
// has to outlive the pointers that plan() returns.
class Planner {
 public:
  explicit Planner(std::vector<std::unique_ptr<Node>>& nodes) : m_nodes(nodes) {}

  // Returns the node for `type` and throws std::invalid_argument for a kind that cannot be
  // carried. `where` is the field path for that message, such as "data[]" for the elements of
  // data, and is empty at the root.
  const Node* plan(CORBA::TypeCode_ptr type, const std::string& where, int depth) {
    // The root has depth 0, so levels up to 16 pass. Nodes are not reused for a repeated type, so
    // a struct that holds itself through a sequence goes on to level 17 and is refused here.
    if (depth > kMaxDepth)
      throw std::invalid_argument(where + " nests deeper than " + std::to_string(kMaxDepth) +
                                  " levels");
    std::string declared;
    CORBA::TypeCode_var t = CORBA::TypeCode::_duplicate(type);
    // Typedefs are peeled off to reach the real kind. Of a chain, the outermost name is kept and
    // replaces the structural name at the end, so that messages show the type as it was declared.
    while (t->kind() == CORBA::tk_alias) {
      if (declared.empty()) declared = scopedName(t);
      t = t->content_type();
    }
    auto node = std::make_unique<Node>();
    Node& n = *node;
    n.kind = t->kind();
    if (const char* basic = basicName(n.kind)) {
      n.name = basic;
      switch (n.kind) {
        case CORBA::tk_float:
        case CORBA::tk_double: n.maker = builtin("float"); break;
        case CORBA::tk_boolean: n.maker = builtin("bool"); break;
        case CORBA::tk_string:
          n.length = t->length();
          n.maker = builtin("str");
          break;
        // The length is passed because a plain C string would end at the NUL and give an empty str
        // instead of one character.
        case CORBA::tk_char: n.maker = helpers().constant(py::str("\0", 1)); break;
        default: n.maker = builtin("int"); break;
      }
    } else if (n.kind == CORBA::tk_enum) {
      n.name = scopedName(t);
      for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
        n.labelText.emplace_back(t->member_name(i));
        n.labels.push_back(py::reinterpret_steal<py::object>(
            PyUnicode_InternFromString(n.labelText.back().c_str())));
      }
      // The zero of an enum is its first label, which agrees with the index 0 that writeZero()
      // puts in the stream.
      n.maker = helpers().constant(n.labels.empty() ? py::object(py::str("")) : n.labels[0]);
    } else if (n.kind == CORBA::tk_sequence || n.kind == CORBA::tk_array) {
      CORBA::TypeCode_var content = t->content_type();
      n.length = t->length();
      n.element = plan(content, where + "[]", depth + 1);
      if (n.kind == CORBA::tk_sequence) {
        n.name = "sequence<" + n.element->name + ">";
        n.maker = builtin("list");
      } else {
        n.name = n.element->name + "[" + std::to_string(n.length) + "]";
        n.maker = helpers().array(n.length, n.element->maker);
      }
    } else if (n.kind == CORBA::tk_struct) {
      n.name = scopedName(t);
      for (CORBA::ULong i = 0; i < t->member_count(); ++i) {
        const std::string member = t->member_name(i);
        CORBA::TypeCode_var memberType = t->member_type(i);
        n.memberNames.push_back(member);
        n.memberKeys.push_back(
            py::reinterpret_steal<py::object>(PyUnicode_InternFromString(member.c_str())));
        n.members.push_back(plan(memberType, where.empty() ? member : where + "." + member,
                                 depth + 1));
        // Both the name and the type must match. A member declared through a typedef of RTC::Time
        // has the typedef's name here and is not taken as the time stamp.
        if (member == "tm" && n.members.back()->name == "RTC::Time")
          n.timeMember = static_cast<long>(i);
      }
      // Comes after the members are planned, so that a member that cannot be carried has already
      // thrown, with its full path, before a class is made for this struct.
      n.cls = ValueCodec::classOf(t);
      n.maker = n.cls;
    } else {
      throw std::invalid_argument((where.empty() ? std::string("the type") : "field '" + where + "'") +
                                  " is " + refusedName(n.kind) +
                                  ", which Python ports do not carry");
    }
    if (!declared.empty()) n.name = declared;
    m_nodes.push_back(std::move(node));
    return m_nodes.back().get();
  }

 private:
  std::vector<std::unique_ptr<Node>>& m_nodes;
};

// Walks the plan and takes the values in the order in which write() puts them. With omniORB's
// operators the value stands on the left both ways: `v <<= s` takes it from the stream, `v >>= s`
// puts it in.
py::object read(const Node& n, cdrStream& s) {
  switch (n.kind) {
    case CORBA::tk_short: { CORBA::Short v; v <<= s; return py::int_(v); }
    case CORBA::tk_long: { CORBA::Long v; v <<= s; return py::int_(v); }
    case CORBA::tk_ushort: { CORBA::UShort v; v <<= s; return py::int_(v); }
    case CORBA::tk_ulong: { CORBA::ULong v; v <<= s; return py::int_(v); }
    case CORBA::tk_longlong: { CORBA::LongLong v; v <<= s; return py::int_(v); }
    case CORBA::tk_ulonglong: { CORBA::ULongLong v; v <<= s; return py::int_(v); }
    case CORBA::tk_float: { CORBA::Float v; v <<= s; return py::float_(v); }
    case CORBA::tk_double: { CORBA::Double v; v <<= s; return py::float_(v); }
    case CORBA::tk_boolean: return py::bool_(s.unmarshalBoolean() != 0);
    case CORBA::tk_char: { const char c = static_cast<char>(s.unmarshalChar()); return py::str(&c, 1); }
    case CORBA::tk_octet: return py::int_(s.unmarshalOctet());
    case CORBA::tk_string: {
      CORBA::String_var text = s.unmarshalRawString();
      const char* p = text.in();
      // Bytes that are not valid UTF-8 become replacement characters, so that a sender with
      // another encoding does not make the whole sample unreadable.
      PyObject* out = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(std::strlen(p)), "replace");
      if (out == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(out);
    }
    case CORBA::tk_enum: {
      CORBA::ULong i; i <<= s;
      // The index comes from the sender: with three labels 0 to 2 are taken, and 3 would read past
      // the vector.
      if (i >= n.labels.size()) throw CORBA::MARSHAL();
      return n.labels[i];
    }
    case CORBA::tk_struct: {
      auto* type = reinterpret_cast<PyTypeObject*>(n.cls.ptr());
      // Allocates the object without running the class's __new__ or __init__, so no defaults are
      // made. The loop below therefore has to set all the members.
      py::object obj = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
      if (!obj) throw py::error_already_set();
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        py::object member = read(*n.members[i], s);
        if (PyObject_SetAttr(obj.ptr(), n.memberKeys[i].ptr(), member.ptr()) != 0)
          throw py::error_already_set();
      }
      return obj;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      CORBA::ULong count = n.length;
      if (n.kind == CORBA::tk_sequence) {
        count <<= s;
        // An element is taken to need at least one byte, so a count above the bytes left cannot be
        // true. Without this check a corrupt count of four billion would size the list before the
        // first element is read.
        if (!s.checkInputOverrun(1, count)) throw CORBA::MARSHAL();
      }
      py::list out(count);
      for (CORBA::ULong i = 0; i < count; ++i) {
        py::object element = read(*n.element, s);
        // The list starts with null slots and PyList_SET_ITEM takes over the reference, hence the
        // release(). If a read throws halfway, the list is freed with its remaining slots still
        // null.
        PyList_SET_ITEM(out.ptr(), i, element.release().ptr());
      }
      return std::move(out);
    }
    default: throw CORBA::BAD_PARAM();
  }
}

void writeZero(const Node& n, cdrStream& s, const RTC::Time* now = nullptr);

// A CDR struct has no header, so writing the two fields in their declared order gives what read()
// expects for the RTC::Time member.
void writeTime(const RTC::Time& t, cdrStream& s) {
  t.sec >>= s;
  t.nsec >>= s;
}

// Has to produce the layout that write() gives for the same node, or the fields after it would be
// read from the wrong place. A double[3] becomes three zeros without a count, while a
// sequence<double> becomes just a count of 0.
void writeZero(const Node& n, cdrStream& s, const RTC::Time* now) {
  switch (n.kind) {
    case CORBA::tk_short: CORBA::Short(0) >>= s; break;
    case CORBA::tk_long: CORBA::Long(0) >>= s; break;
    case CORBA::tk_ushort: CORBA::UShort(0) >>= s; break;
    case CORBA::tk_ulong: CORBA::ULong(0) >>= s; break;
    case CORBA::tk_longlong: CORBA::LongLong(0) >>= s; break;
    case CORBA::tk_ulonglong: CORBA::ULongLong(0) >>= s; break;
    case CORBA::tk_float: CORBA::Float(0) >>= s; break;
    case CORBA::tk_double: CORBA::Double(0) >>= s; break;
    case CORBA::tk_boolean: s.marshalBoolean(0); break;
    case CORBA::tk_char: s.marshalChar(0); break;
    case CORBA::tk_octet: s.marshalOctet(0); break;
    case CORBA::tk_string: s.marshalRawString(""); break;
    case CORBA::tk_enum: CORBA::ULong(0) >>= s; break;
    case CORBA::tk_sequence: CORBA::ULong(0) >>= s; break;
    case CORBA::tk_array:
      for (CORBA::ULong i = 0; i < n.length; ++i) writeZero(*n.element, s);
      break;
    case CORBA::tk_struct:
      for (std::size_t i = 0; i < n.members.size(); ++i) {
        if (now != nullptr && static_cast<long>(i) == n.timeMember)
          writeTime(*now, s);
        else
          writeZero(*n.members[i], s);
      }
      break;
    default: throw CORBA::BAD_PARAM();
  }
}

// Splits the nanoseconds since the clock's epoch into whole seconds and the rest: 1500000000 ns
// gives sec 1 and nsec 500000000.
RTC::Time timeNow() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  RTC::Time t;
  t.sec = static_cast<CORBA::ULong>(ns / 1000000000);
  t.nsec = static_cast<CORBA::ULong>(ns % 1000000000);
  return t;
}

// Leaves the path empty, for the struct and sequence levels above to fill in as the exception
// passes them, and `range` false, which ends as a TypeError.
[[noreturn]] void wrongKind(const Node& n, py::handle value) {
  throw FieldError{"", "takes " + n.name + ", not " + ValueCodec::kindOf(value)};
}

// Accepts whatever has __index__, so True counts as 1, but refuses a float even when it is whole,
// such as 3.0. A number out of range is an error, not cut: 40000 for a short is above 32767 and
// ends as a ValueError.
template <class Int>
Int integer(const Node& n, py::handle v) {
  if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr())) wrongKind(n, v);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!index) {
    PyErr_Clear();
    wrongKind(n, v);
  }
  int overflow = 0;
  bool fits = true;
  Int out = 0;
  if constexpr (std::is_signed_v<Int>) {
    // Beyond 64 bits the call returns -1 and sets the flag without raising. The flag must be
    // looked at, since -1 by itself would pass the range check.
    const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    fits = overflow == 0 && x >= std::numeric_limits<Int>::min() &&
           x <= std::numeric_limits<Int>::max();
    out = static_cast<Int>(x);
  } else {
    const unsigned long long x = PyLong_AsUnsignedLongLong(index.ptr());
    // Negative numbers and those above 64 bits both raise here. The error is cleared because a
    // FieldError reports it instead, and a Python error left pending would surface in some later
    // call.
    if (PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      fits = false;
    } else {
      fits = x <= std::numeric_limits<Int>::max();
      out = static_cast<Int>(x);
    }
  }
  if (!fits)
    throw FieldError{"", py::str(index).cast<std::string>() + " does not fit " + n.name, true};
  return out;
}

double real(const Node& n, py::handle v) {
  if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr())) wrongKind(n, v);
  const double x = PyFloat_AsDouble(v.ptr());
  // -1.0 is a valid value as well as the sign of failure, so the pending error decides. An int too
  // large for a double, such as 10**400, ends up here.
  if (x == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw FieldError{"", py::str(v).cast<std::string>() + " does not fit " + n.name, true};
  }
  return x;
}

// `top` is true just for the value given to ValueCodec::write(); nested members and elements get
// false, so a missing "tm" is filled with the current time in the outermost struct alone.
void write(const Node& n, py::handle v, cdrStream& s, bool top);

// Takes a sample object, whose members must all be set, or a dict, whose missing members are
// written as zero. Either way the members go out in the plan's order, not the dict's.
void writeStruct(const Node& n, py::handle v, cdrStream& s, bool top) {
  const bool isSample = PyObject_IsInstance(v.ptr(), helpers().sampleBase.ptr()) == 1;
  // A sample of a different class object still passes when its _type equals this node's name.
  if (isSample && v.get_type().ptr() != n.cls.ptr() &&
      py::str(v.get_type().attr("_type")).cast<std::string>() != n.name)
    wrongKind(n, v);
  if (isSample) {
    for (std::size_t i = 0; i < n.members.size(); ++i) {
      PyObject* member = PyObject_GetAttr(v.ptr(), n.memberKeys[i].ptr());
      if (member == nullptr) {
        PyErr_Clear();
        throw FieldError{n.memberNames[i], "is not set"};
      }
      py::object held = py::reinterpret_steal<py::object>(member);
      try {
        write(*n.members[i], held, s, false);
      } catch (FieldError& e) {
        // The exception is caught by reference and rethrown, so each level adds its name to the
        // same object: "sec" becomes "tm.sec".
        e.path = join(n.memberNames[i], e.path);
        throw;
      }
    }
    return;
  }
  if (!PyDict_Check(v.ptr())) wrongKind(n, v);
  py::dict fields = py::reinterpret_borrow<py::dict>(v);
  std::size_t known = 0;
  for (std::size_t i = 0; i < n.members.size(); ++i) {
    PyObject* member = PyDict_GetItemWithError(fields.ptr(), n.memberKeys[i].ptr());
    if (member == nullptr) {
      // Null means either that the key is absent or that the lookup itself failed, for instance in
      // a key's __eq__; only the pending error tells them apart.
      if (PyErr_Occurred() != nullptr) throw py::error_already_set();
      if (top && static_cast<long>(i) == n.timeMember) {
        writeTime(timeNow(), s);
      } else {
        writeZero(*n.members[i], s);
      }
      continue;
    }
    ++known;
    try {
      write(*n.members[i], member, s, false);
    } catch (FieldError& e) {
      e.path = join(n.memberNames[i], e.path);
      throw;
    }
  }
  // A dict with more entries than members found has a key that fits none. For {"data": 1.0, "dta":
  // 2.0} with data the only match, known is 1 and the size 2; the costlier search for the name
  // runs just in that case.
  if (known != static_cast<std::size_t>(PyDict_Size(fields.ptr()))) {
    std::string names;
    for (const auto& name : n.memberNames) names += (names.empty() ? "" : ", ") + name;
    for (auto item : fields) {
      const std::string key = py::str(item.first).cast<std::string>();
      bool found = false;
      for (const auto& name : n.memberNames) found = found || name == key;
      if (!found)
        throw FieldError{"", "has no field '" + key + "' (" + n.name + " has " + names + ")"};
    }
  }
}

void write(const Node& n, py::handle v, cdrStream& s, bool top) {
  switch (n.kind) {
    case CORBA::tk_short: integer<CORBA::Short>(n, v) >>= s; break;
    case CORBA::tk_long: integer<CORBA::Long>(n, v) >>= s; break;
    case CORBA::tk_ushort: integer<CORBA::UShort>(n, v) >>= s; break;
    case CORBA::tk_ulong: integer<CORBA::ULong>(n, v) >>= s; break;
    case CORBA::tk_longlong: integer<CORBA::LongLong>(n, v) >>= s; break;
    case CORBA::tk_ulonglong: integer<CORBA::ULongLong>(n, v) >>= s; break;
    case CORBA::tk_octet: s.marshalOctet(integer<CORBA::Octet>(n, v)); break;
    case CORBA::tk_float: {
      const double x = real(n, v);
      // Infinity and NaN pass, as a float can hold them. A finite 1e39 is refused, since the cast
      // could not represent it.
      if (std::isfinite(x) && std::abs(x) > std::numeric_limits<float>::max())
        throw FieldError{"", py::str(v).cast<std::string>() + " does not fit float", true};
      static_cast<CORBA::Float>(x) >>= s;
      break;
    }
    case CORBA::tk_double: static_cast<CORBA::Double>(real(n, v)) >>= s; break;
    case CORBA::tk_boolean:
      // An int counts by its truth value, so 2 is written as 1; other objects are refused although
      // Python could give them a truth value.
      if (!PyBool_Check(v.ptr()) && !PyLong_Check(v.ptr())) wrongKind(n, v);
      s.marshalBoolean(PyObject_IsTrue(v.ptr()) == 1 ? 1 : 0);
      break;
    case CORBA::tk_char: {
      if (!PyUnicode_Check(v.ptr()) || PyUnicode_GetLength(v.ptr()) != 1) wrongKind(n, v);
      const Py_UCS4 c = PyUnicode_ReadChar(v.ptr(), 0);
      if (c > 0xff) throw FieldError{"", "takes a char of Latin-1, not U+" + std::to_string(c), true};
      s.marshalChar(static_cast<CORBA::Char>(c));
      break;
    }
    case CORBA::tk_string: {
      if (!PyUnicode_Check(v.ptr())) wrongKind(n, v);
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
      if (text == nullptr) throw py::error_already_set();
      // strlen() stops at the first NUL, so a shorter length shows one inside the text;
      // marshalling it as a C string would lose what follows.
      if (std::strlen(text) != static_cast<std::size_t>(size))
        throw FieldError{"", "holds a NUL character, which a string cannot carry", true};
      // The bound counts UTF-8 bytes, not characters, so an accented letter may use up two. A
      // bound of 0 means none.
      if (n.length != 0 && static_cast<CORBA::ULong>(size) > n.length)
        throw FieldError{"", "takes at most " + std::to_string(n.length) + " bytes, not " +
                                 std::to_string(size), true};
      s.marshalRawString(text);
      break;
    }
    // Takes a label or its index: with the labels A and B, both "B" and 1 write the index 1, which
    // read() turns back into "B".
    case CORBA::tk_enum: {
      if (PyUnicode_Check(v.ptr())) {
        const std::string label = py::str(v).cast<std::string>();
        for (CORBA::ULong i = 0; i < n.labelText.size(); ++i)
          if (n.labelText[i] == label) {
            i >>= s;
            return;
          }
        std::string names;
        for (const auto& l : n.labelText) names += (names.empty() ? "" : ", ") + l;
        throw FieldError{"", "'" + label + "' is no member of " + n.name + " (" + names + ")", true};
      }
      const CORBA::ULong i = integer<CORBA::ULong>(n, v);
      if (i >= n.labelText.size())
        throw FieldError{"", std::to_string(i) + " is no member of " + n.name, true};
      i >>= s;
      break;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) wrongKind(n, v);
      py::sequence items = py::reinterpret_borrow<py::sequence>(v);
      // The PySequence_Fast macros work on a list or a tuple without a check of their own, so the
      // test above has to come first.
      const auto count = static_cast<CORBA::ULong>(PySequence_Fast_GET_SIZE(items.ptr()));
      if (n.kind == CORBA::tk_array && count != n.length)
        throw FieldError{"", "takes " + std::to_string(n.length) + " elements, not " +
                                 std::to_string(count), true};
      // A sequence carries its count in the stream before its elements; an array does not, as its
      // length is part of the type.
      if (n.kind == CORBA::tk_sequence) {
        if (n.length != 0 && count > n.length)
          throw FieldError{"", "takes at most " + std::to_string(n.length) + " elements, not " +
                                   std::to_string(count), true};
        count >>= s;
      }
      PyObject** raw = PySequence_Fast_ITEMS(items.ptr());
      for (CORBA::ULong i = 0; i < count; ++i) {
        try {
          write(*n.element, raw[i], s, false);
        } catch (FieldError& e) {
          // Adds the index before the inner path, with a dot unless that path is empty or starts
          // with an index: element 3 gives "[3]", "[3].x" or "[3][2]", and the struct above makes
          // it "data[3].x".
          e.path = "[" + std::to_string(i) + "]" + (e.path.empty() || e.path[0] == '[' ? "" : ".") +
                   e.path;
          throw;
        }
      }
      break;
    }
    case CORBA::tk_struct: writeStruct(n, v, s, top); break;
    default: throw CORBA::BAD_PARAM();
  }
}

}  // namespace

// A type that cannot be carried makes plan() throw, so a codec that exists has a complete plan.
ValueCodec::ValueCodec(CORBA::TypeCode_ptr type) : m_type(CORBA::TypeCode::_duplicate(type)) {
  Planner planner(m_nodes);
  m_root = planner.plan(type, "", 0);
}

// Defined here, where Node is complete, because destroying the unique_ptrs to Node needs its
// definition.
ValueCodec::~ValueCodec() = default;

const std::string& ValueCodec::name() const { return m_root->name; }

py::object ValueCodec::sampleClass() const { return m_root->cls ? m_root->cls : py::none(); }

// The qualified name reaches the free function above; a plain read() would find this member
// instead.
py::object ValueCodec::read(cdrStream& stream) const { return tavrin::python::read(*m_root, stream); }

// Codes the value and gives a refusal its final wording, with `what` naming the port. The stream
// may already hold part of a refused sample, so the caller has to rewind it before the next one,
// as OutPortHandle::write() does at its start.
void ValueCodec::write(py::handle value, cdrStream& stream, const std::string& what) const {
  try {
    tavrin::python::write(*m_root, value, stream, true);
  } catch (const FieldError& e) {
    std::string message;
    // A value of the wrong kind as a whole gets a message of its own, such as "... carries
    // RTC::TimedDouble, not str". Other errors without a path, such as an unknown dict key, are
    // told of the sample.
    if (e.path.empty() && e.message.rfind("takes ", 0) == 0 && m_root->kind == CORBA::tk_struct &&
        !e.range)
      message = what + " carries " + m_root->name + ", not " + kindOf(value);
    else if (e.path.empty())
      message = what + ": the sample " + e.message;
    else
      message = what + ": field '" + e.path + "' " + e.message;
    if (e.range) throw py::value_error(message);
    throw py::type_error(message);
  }
}

py::object ValueCodec::zero() const { return m_root->maker(); }

// Names a type without planning it, so it also works for kinds that plan() refuses, such as a
// union. An alias keeps its declared name, and kinds with no name here, arrays among them, give
// "?".
std::string ValueCodec::idlName(CORBA::TypeCode_ptr type) {
  CORBA::TypeCode_var t = CORBA::TypeCode::_duplicate(type);
  switch (t->kind()) {
    case CORBA::tk_struct:
    case CORBA::tk_enum:
    case CORBA::tk_alias:
    case CORBA::tk_union:
      return scopedName(t);
    case CORBA::tk_sequence: {
      CORBA::TypeCode_var content = t->content_type();
      return "sequence<" + idlName(content) + ">";
    }
    default:
      if (const char* basic = basicName(t->kind())) return basic;
      return "?";
  }
}

// Returns the struct's class from classes() or makes it there. A new class gets in _defaults the
// makers of its members' zero values, in member order; the nodes planned for them are dropped at
// the end, while the tuple keeps the makers alive.
py::object ValueCodec::classOf(CORBA::TypeCode_ptr type) {
  std::string id;
  try {
    id = type->id();
  } catch (const CORBA::Exception&) {
  }
  const std::string name = scopedName(type);
  const std::string key = id.empty() ? name : id;
  auto& known = classes();
  if (auto it = known.find(key); it != known.end()) return it->second;
  // Made before its members are planned, so that a member of the same
  // type (through a sequence) finds it.
  py::list fields;
  for (CORBA::ULong i = 0; i < type->member_count(); ++i) fields.append(py::str(type->member_name(i)));
  py::object cls = helpers().classMaker(py::str(type->name()), py::str(name), fields);
  known.emplace(key, cls);
  // The members' plans serve only to make their zero values here.
  std::vector<std::unique_ptr<Node>> nodes;
  try {
    Planner planner(nodes);
    py::list makers;
    for (CORBA::ULong i = 0; i < type->member_count(); ++i) {
      CORBA::TypeCode_var memberType = type->member_type(i);
      makers.append(planner.plan(memberType, type->member_name(i), 1)->maker);
    }
    cls.attr("_defaults") = py::tuple(makers);
  } catch (...) {
    // Takes the class out again, since a later call would otherwise find it without its _defaults.
    known.erase(key);
    throw;
  }
  return cls;
}

// Matches the scoped or the short name and gives None for neither. The map is walked in key order,
// so of two types with the same short name the one with the lower key is found.
py::object ValueCodec::findClass(const std::string& name) {
  for (const auto& [key, cls] : classes()) {
    if (py::str(cls.attr("_type")).cast<std::string>() == name ||
        py::str(cls.attr("__name__")).cast<std::string>() == name)
      return cls;
  }
  return py::none();
}

void ValueCodec::setHelpers(py::object sampleBase, py::object classMaker, py::object constant,
                            py::object array) {
  helpers() = Helpers{std::move(sampleBase), std::move(classMaker), std::move(constant),
                      std::move(array)};
}

// Names a value's type for messages: a sample by its IDL name, such as "RTC::TimedDouble", and
// other objects by their Python type, such as "str".
std::string ValueCodec::kindOf(py::handle value) {
  py::handle type = value.get_type();
  if (PyObject_IsInstance(value.ptr(), helpers().sampleBase.ptr()) == 1)
    return py::str(type.attr("_type")).cast<std::string>();
  return py::str(type.attr("__name__")).cast<std::string>();
}

}  // namespace tavrin::python
