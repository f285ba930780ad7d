// The Python module `tavrin`: components written in Python on the kit, and
// scripting a running system through flowctl's own pieces.

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/eval.h>
#include <pybind11/stl.h>
#include <tavrin/tavrin.h>

#include "tools/python/Client.h"
#include "tools/python/ComponentHandle.h"
#include "tools/python/ComponentRunner.h"
#include "tools/python/InPortCallback.h"
#include "tools/python/InPortHandle.h"
#include "tools/python/ModuleError.h"
#include "tools/python/OutPortHandle.h"
#include "tools/python/ParamHandle.h"
#include "tools/python/HeldCallable.h"
#include "tools/python/TimerHandle.h"
#include "tools/python/PythonComponent.h"
#include "tools/python/SampleTypeOf.h"
#include "tools/python/SampleTypes.h"
#include "tools/python/ValueCodec.h"

namespace py = pybind11;
using namespace tavrin::python;

namespace {

// The module's Python half: the base of every sample class, the makers of
// the classes and of their fields' zero values, run(), now() and Client.
const char* const kPythonHalf = R"PY(
import collections as _collections
import json as _json
import sys as _sys
import time as _time


class Sample:
    """A value of an IDL struct: one attribute per field, in the struct's order.

    Made with the fields by position or by name; fields left out are zero,
    empty or the first enum member. Samples compare equal field by field and
    turn into plain dicts and lists with _asdict().
    """

    __slots__ = ()
    _type = ""
    _fields = ()
    _defaults = ()

    def __init__(self, *args, **fields):
        names = self._fields
        if len(args) > len(names):
            raise TypeError(f"{self._type} takes at most {len(names)} fields by position, "
                            f"{len(args)} given")
        for name, value in zip(names, args):
            if name in fields:
                raise TypeError(f"{self._type}: field {name!r} given twice")
            fields[name] = value
        for name, make in zip(names, self._defaults):
            setattr(self, name, fields.pop(name) if name in fields else make())
        if fields:
            raise TypeError(f"{self._type} has no field {next(iter(fields))!r} "
                            f"(it has {', '.join(names)})")

    def __repr__(self):
        return type(self).__name__ + "(" + ", ".join(
            f"{name}={getattr(self, name, None)!r}" for name in self._fields) + ")"

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return all(getattr(self, n, None) == getattr(other, n, None) for n in self._fields)

    __hash__ = None

    def _asdict(self):
        """The sample as plain dicts and lists (what json.dumps takes)."""
        return {name: _plain(getattr(self, name)) for name in self._fields}


def _plain(value):
    if isinstance(value, Sample):
        return value._asdict()
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _struct_class(name, idl_name, fields):
    return type(name, (Sample,), {
        "__slots__": tuple(fields), "_type": idl_name, "_fields": tuple(fields),
        "__module__": "tavrin", "__qualname__": name,
        "__doc__": f"A sample of the IDL struct {idl_name}: fields {', '.join(fields)}."})


def _constant(value):
    return lambda: value


def _array(length, make):
    return lambda: [make() for _ in range(length)]


def now():
    """The wall-clock time now, as a sample's time stamp (a tavrin.Time)."""
    ns = _time.time_ns()
    return Time(ns // 1000000000, ns % 1000000000)


def run(component, argv=None):
    """Runs one component as a process, with the command line every component
    process takes (sys.argv unless argv is given, the program's name first).

    `component` is a tavrin.Component subclass (or any callable returning an
    instance), made once inside the process's runtime. Serves until Ctrl-C,
    SIGTERM or a remote exit, then returns. A bad command line (exit status 2)
    or a component that could not be made (1) raises SystemExit with that
    status; --help prints the options and returns.
    """
    status = _run(component, [str(a) for a in (_sys.argv if argv is None else argv)])
    if status != 0:
        raise SystemExit(status)


def _text(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def _sample_text(value):
    if isinstance(value, str):
        return value
    return _json.dumps(_plain(value))


class Client:
    """Scripts a running system as flowctl does, with flowctl's own code.

    naming: HOST[:PORT] of the naming service (default: $TAVRIN_NAMING, else
    127.0.0.1:2809); security, identity: the keystore folder and the identity
    to act as (mutual TLS); timeout: seconds for connecting and for every call.
    Every failure raises tavrin.Error with flowctl's one line for it.
    """

    def __init__(self, naming=None, security=None, identity=None, timeout=2.0):
        self._client = _Client(naming or "", security or "", identity or "",
                               max(1, int(round(timeout * 1000))))

    def close(self):
        """Lets the naming service and the ORB go (the last client of a process)."""
        self._client.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def list(self, path="", prune=False, long=False):
        """The addresses below `path` as flowctl list prints them (each
        component, then its ports; contexts end in '/'); long=True gives
        flowctl list's JSON entries instead."""
        entries = _json.loads(self._client.list(path, prune))
        if long:
            return entries
        return [address for entry in entries
                for address in [entry["address"]] + [p["address"] for p in entry.get("ports", [])]]

    def show(self, address):
        """flowctl show ADDRESS as a dict (its --format json)."""
        return _json.loads(self._client.show(address))

    def connect(self, first, second=None, **properties):
        """Connects two ports as flowctl connect does; returns the connection's
        id. Properties are connector properties: a name without a dot is under
        "dataport." (subscription_type="new"), others go as they are
        (**{"dataport.interface_type": "CORBA_Any_Batch"})."""
        given = [f"{k if '.' in k else 'dataport.' + k}={_text(v)}" for k, v in properties.items()]
        return self._client.connect(first, second or "", given)

    def disconnect(self, address, peer=None, all=False):
        """Ends the port's connections with `peer` (a port address or a
        connection id), or all of them."""
        self._client.disconnect(address, peer or "", all)

    def inject(self, address, value):
        """Writes one sample into an in-port, as flowctl inject does: a sample,
        a dict of its fields (a time stamp tm left out is the time of sending),
        just its data, or a text flowctl inject reads."""
        self._client.inject(address, [_sample_text(value)])

    def echo(self, address, count=None, timeout=None, subscription=None):
        """An iterator of the samples an out-port delivers, as flowctl echo
        receives them (in batches by default where the port serves them:
        every sample while the reader keeps up, the oldest dropped when it
        falls behind; else "new"): it ends after `count` samples or
        `timeout` seconds, whichever comes first, and then disconnects (so
        does close(), or leaving a `with` block). A source that goes away
        raises tavrin.Error."""
        return _Echo(self._client.echo(address, subscription or ""), count, timeout)

    def param_get(self, address, name):
        """The parameter's value, typed (bool, int, float, str, list of floats)."""
        return _json.loads(self._client.param_get(address, name))["value"]

    def param_set(self, address, name, value):
        """Sets a parameter as flowctl param set does; a refusal raises
        tavrin.Error with the component's line."""
        if isinstance(value, (list, tuple)):
            text = "[" + ", ".join(_text(v) for v in value) + "]"
        else:
            text = _text(value)
        self._client.param_set(address, name, text)

    def params(self, address):
        """Every parameter of the component, as flowctl param list --format json."""
        return _json.loads(self._client.param_list(address))

    def activate(self, address):
        self._client.lifecycle("activate", address)

    def deactivate(self, address):
        self._client.lifecycle("deactivate", address)

    def reset(self, address):
        self._client.lifecycle("reset", address)

    def exit(self, address):
        """Asks the component to end its process."""
        self._client.lifecycle("exit", address)


class _Echo:
    def __init__(self, feed, count, timeout):
        self._feed = feed
        self._count = count
        self._deadline = None if timeout is None else _time.monotonic() + timeout
        self._queue = _collections.deque()
        self._given = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self._count is not None and self._given >= self._count:
            self.close()
            raise StopIteration
        while not self._queue:
            wait = 0.1
            if self._deadline is not None:
                wait = min(wait, self._deadline - _time.monotonic())
                if wait <= 0:
                    self.close()
                    raise StopIteration
            self._queue.extend(self._feed.take(max(1, int(wait * 1000))))
        self._given += 1
        return self._queue.popleft()

    def close(self):
        self._feed.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
)PY";

// Python's name for a failure of a declaration: a ValueError.
template <class Call>
auto declaring(Call&& call) -> decltype(call()) {
  // Runs a declaration and gives back what it returns. Only std::invalid_argument is turned into
  // another exception here; a Python error or a py::type_error raised inside passes through
  // unchanged, so the lambdas below can throw those directly.
  try {
    return call();
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
}

// The component that a port, parameter or timer is to be declared on; `what` is the Python
// method's name, for the error line. The reference is good for the call that asked for it: code
// that may run later keeps core.errors() and core.sharedLife() instead.
PythonComponent& coreOf(ComponentHandle& handle, const char* what) {
  // Tested before `sealed`, since a component that served and ended is both: the script then reads
  // that it has ended, not that it declared something too late.
  if (handle.core == nullptr)
    throw ModuleError::raise(std::string(what) + ": the component has ended", 1);
  // makeComponent() sets this once the runtime has taken the component, so a declaration from a
  // callback or from on_activated() ends here with status 2.
  if (handle.sealed)
    throw ModuleError::raise(std::string(what) + ": ports are added in the component's __init__, "
                             "before it is registered", 2);
  // Not null here, and not owned by the handle: the runtime deletes it.
  return *handle.core;
}

// Registers the sample types that need no IDL of the user's and makes their classes attributes of
// the module. It needs ValueCodec's helpers to be set, because it asks the codecs for Python
// classes.
void addBuiltinTypes(py::module_& m) {
  SampleTypes& types = SampleTypes::instance();
  types.add(std::make_shared<SampleTypeOf<RTC::TimedLong>>());
  types.add(std::make_shared<SampleTypeOf<RTC::TimedDouble>>());
  types.add(std::make_shared<SampleTypeOf<RTC::TimedString>>());
  types.add(std::make_shared<SampleTypeOf<RTC::TimedDoubleSeq>>());
  types.add(std::make_shared<SampleTypeOf<RTC::TimedPose2D>>());
  // Goes by the registry's own names rather than a second list here, so a type added above gets
  // its attribute without a further line.
  for (const std::string& name : types.names()) {
    py::object cls = types.find(name).codec->sampleClass();
    // The attribute is named after the class, not after the registry's name for the type, which
    // may be written differently.
    m.attr(cls.attr("__name__")) = cls;
  }
  // Time and Pose2D are structs inside the samples, not types a port is registered for here, so
  // their classes come from the type codes. now() in the Python half looks up Time in the module
  // when it is called and fails if this attribute is not there.
  m.attr("Time") = ValueCodec::classOf(RTC::_tc_Time);
  m.attr("Pose2D") = ValueCodec::classOf(RTC::_tc_Pose2D);
}

// Runs one call of the Client and turns its ClientError into the module's Python exception, with
// the same line and exit status. It is entered with the interpreter lock held; the callers let the
// lock go inside `call`, in a scope of their own, so it is back before a Python object is made or
// an exception is raised.
py::object clientCall(const std::function<py::object()>& call) {
  try {
    return call();
  } catch (const ClientError& e) {
    throw ModuleError::raise(e.what(), e.status());
  }
}

}  // namespace

// The order of the first steps matters. The exception class comes first, then the Python half,
// whose functions become attributes of the module; the codec helpers are picked from those, and
// the builtin sample classes are made with the helpers. The classes bound after that are looked up
// by the Python half when it is called, so they can follow.
PYBIND11_MODULE(tavrin, m) {
  m.doc() =
      "Components written in Python on the Tavrin kit, and scripting a running system.\n\n"
      "class Scaler(tavrin.Component): ... ; tavrin.run(Scaler) runs one as a process;\n"
      "tavrin.Client(naming=...) lists, shows, connects, feeds and watches components.";
  ModuleError::define(m);
  // The module's own dictionary serves as the globals of the Python half. Its definitions land in
  // the module, and its functions find _run, _Client and Time there later, although none of them
  // exists yet when the text is executed.
  py::dict scope = m.attr("__dict__");
  py::exec(kPythonHalf, scope);
  // Handed over by position, so the order must be the one setHelpers() expects: the base class,
  // then the makers of a struct class, of a constant default and of an array default.
  ValueCodec::setHelpers(m.attr("Sample"), m.attr("_struct_class"), m.attr("_constant"),
                         m.attr("_array"));
  addBuiltinTypes(m);

  // Held by shared_ptr because add_in_port() returns one. The object may stay in the script's
  // hands after the component has ended, which is why it carries the shared PortLife and not a
  // pointer to the component.
  py::class_<InPortHandle, std::shared_ptr<InPortHandle>>(m, "InPort",
      "An in-port of a Python component (add_in_port gives it).")
      .def_property_readonly("name", &InPortHandle::name)
      .def_property_readonly("type", [](const InPortHandle& p) { return p.codec().name(); })
      .def_property_readonly("sample_class", [](const InPortHandle& p) { return p.codec().sampleClass(); })
      .def("read", &InPortHandle::read, "The newest sample not read yet, or None.")
      .def("__repr__", [](const InPortHandle& p) {
        return "<tavrin.InPort '" + p.name() + "' of " + p.codec().name() + ">";
      });

  py::class_<OutPortHandle, std::shared_ptr<OutPortHandle>>(m, "OutPort",
      "An out-port of a Python component (add_out_port gives it).")
      .def_property_readonly("name", &OutPortHandle::name)
      .def_property_readonly("type", [](const OutPortHandle& p) { return p.codec().name(); })
      .def_property_readonly("sample_class", [](const OutPortHandle& p) { return p.codec().sampleClass(); })
      .def("write", &OutPortHandle::write, py::arg("sample"),
           "Writes a sample (of the port's type, or a dict of its fields) to the port's "
           "connections; False when the port could not store it. A value of another type "
           "raises TypeError naming the port and both types.")
      .def("sample", [](const OutPortHandle& p, py::args args, py::kwargs fields) {
        // Calls the class as the script would, so Sample.__init__ does the checks: too many
        // values, a field given twice or an unknown field raise TypeError. On a TimedDouble port,
        // sample(data=1.5) leaves tm at its zero default.
        return p.codec().sampleClass()(*args, **fields);
      }, "A new sample of the port's type, from its fields.")
      .def("__repr__", [](const OutPortHandle& p) {
        return "<tavrin.OutPort '" + p.name() + "' of " + p.codec().name() + ">";
      });

  py::class_<ParamHandle, std::shared_ptr<ParamHandle>>(m, "Param",
      "A parameter of a Python component (add_param gives it): set at start with\n"
      "--param NAME=VALUE or --params-file, while running with flowctl param set or\n"
      "Client.param_set, or by set().")
      .def_property_readonly("name", &ParamHandle::name)
      .def_property_readonly("type", &ParamHandle::type)
      .def("get", &ParamHandle::get, "The value now (a lock-free read).")
      .def("set", &ParamHandle::set, py::arg("value"),
           "Sets the value through the bounds and on_change handlers; ValueError with the\n"
           "refusal line when refused.")
      .def("__repr__", [](const ParamHandle& p) {
        // Reads the parameter each time, so it shows the value of the moment. The value goes
        // through Python's repr(), so that a text shows in quotes and '2' can be told from 2.
        return "<tavrin.Param '" + p.name() + "' (" + p.type() + ") = " +
               py::repr(p.get()).cast<std::string>() + ">";
      });

  // A TimerHandle holds a plain pointer to the component's timer beside the PortLife. The methods
  // below follow one rule: take a PortLife::Use first, follow the pointer only when it is true,
  // and keep it until the timer has been used.
  py::class_<TimerHandle, std::shared_ptr<TimerHandle>>(m, "Timer",
      "A timer of a Python component (add_timer gives it).")
      .def_property("period", [](const TimerHandle& t) {
             PortLife::Use use(*t.life);
             if (!use) throw ModuleError::raise("timer: its component has ended");
             // Converts to seconds as a floating-point number: a period of 20 ms reads as 0.02.
             return std::chrono::duration<double>(t.timer->period()).count();
           },
           [](const TimerHandle& t, double seconds) {
             // A new period cannot be kept for a component that has ended, so this raises, unlike
             // the counters and cancel() below, which have a harmless answer.
             PortLife::Use use(*t.life);
             if (!use) throw ModuleError::raise("timer: its component has ended");
             // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, while
             // a test for seconds <= 0 would let it through.
             if (!(seconds > 0)) throw py::value_error("a timer's period must be above 0 s");
             // The cast cuts off what is below a nanosecond: 0.5 becomes 500000000 ns.
             t.timer->setPeriod(std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::duration<double>(seconds)));
           }, "Seconds between ticks (0 once cancelled).")
      .def_property_readonly("ticks", [](const TimerHandle& t) {
        PortLife::Use use(*t.life);
        // Reads 0 once the component has ended, whatever the count was before, so a script that
        // wants the final number has to read it earlier.
        return use ? t.timer->ticks() : 0;
      })
      .def_property_readonly("overruns", [](const TimerHandle& t) {
        PortLife::Use use(*t.life);
        return use ? t.timer->overruns() : 0;
      })
      .def("cancel", [](const TimerHandle& t) {
        // A tick needs the interpreter lock to finish. Were the lock kept here, a cancel() that
        // waits for a running tick would wait for ever. Declared before `use`, it is also
        // destroyed after it: the component is let go first, and only then does this thread wait
        // for the lock.
        py::gil_scoped_release unlocked;
        PortLife::Use use(*t.life);
        // Nothing to do once the component has ended, so cancelling late or in clean-up code
        // raises no error.
        if (use) t.timer->cancel();
      }, "No tick after this returns.");

  py::class_<ComponentHandle>(m, "Component", py::dynamic_attr(),
      "Base of a component written in Python. Its __init__ calls\n"
      "super().__init__(NAME) and declares ports (add_in_port, add_out_port); its class\n"
      "may define on_activated(), on_deactivated(), on_execute() and on_finalize().\n"
      "tavrin.run(TheClass) makes it, inside its process.")
      .def(py::init([](const std::string& name) {
             // claimManager() gives the runtime once and clears it. That ties a component to the
             // factory call in run(): one made at the top of a script, or a second one made by the
             // same factory, gets null and is refused.
             RTC::Manager* manager = ComponentRunner::claimManager();
             if (manager == nullptr)
               throw ModuleError::raise("a tavrin.Component is made by tavrin.run(" + name +
                                        "Class), which gives it its process", 2);
             // Checked before anything is allocated, so a refused name leaves no component behind.
             if (name.empty()) throw py::value_error("a component needs a name");
             // "Lidar_2" and "my-filter" pass; "my filter" and "a.b" do not. The cast to unsigned
             // char is needed because std::isalnum() is undefined for negative values, which the
             // bytes of a UTF-8 letter can be where char is signed.
             for (char c : name)
               if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
                 throw py::value_error("component name '" + name +
                                       "' may hold letters, digits, '_' and '-' only");
             auto handle = std::make_unique<ComponentHandle>();
             // The type name is kept in the handle as well, so type_name still answers after the
             // component is gone.
             handle->typeName = name;
             // A plain pointer, because the handle does not own the component. Once registered it
             // is the runtime's to delete, and the function makeComponent() passes to bind() sets
             // this pointer to null.
             handle->core = new PythonComponent(manager, name);
             return handle;
           }),
           py::arg("name"))
      .def_property_readonly("type_name", [](const ComponentHandle& h) { return h.typeName; })
      .def_property_readonly("instance_name", [](const ComponentHandle& h) {
        // The runtime gives the instance name when it creates the component, after __init__ has
        // returned. Until then the type name stands in, so __init__ can already use this property
        // in its messages.
        return h.instanceName.empty() ? h.typeName : h.instanceName;
      })
      .def("add_in_port",
           [](ComponentHandle& h, const std::string& name, const std::string& type,
              py::object callback) {
             // Refuses an ended or registered component before the other arguments are looked at,
             // so that error comes first when several things are wrong.
             PythonComponent& core = coreOf(h, "add_in_port");
             if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
               throw py::type_error("the callback of port '" + name + "' is not callable");
             return declaring([&] {
               // Gives both halves of a port's type: entry.type makes the C++ port, entry.codec
               // turns its samples into Python objects. A name that find() refuses with
               // std::invalid_argument reaches the script as ValueError.
               const SampleTypes::Entry& entry = SampleTypes::instance().find(type);
               SampleType::Sink sink;
               if (!callback.is_none()) {
                 // Shared because std::function copies what it holds and an InPortCallback cannot
                 // be copied. It is given the error log and the PortLife rather than the
                 // component, since the port's callback may be destroyed after the component.
                 auto delivery = std::make_shared<InPortCallback>(callback, entry.codec, core.errors(),
                                                                 core.sharedLife(), name);
                 sink = [delivery](cdrMemoryStream& sample) { delivery->deliver(sample); };
               } else {
                 // Without a callback the sink does nothing with the sample and does not take the
                 // interpreter lock; the script gets its samples through read().
                 sink = [](cdrMemoryStream&) {};
               }
               // The returned reader is what read() works with, so a port with a callback can be
               // read as well.
               SampleType::Reader reader = entry.type->addInPort(core, name, std::move(sink));
               return std::make_shared<InPortHandle>(name, entry.codec, std::move(reader),
                                                     core.sharedLife());
             });
           },
           py::arg("name"), py::arg("type"), py::arg("callback") = py::none(),
           "An in-port `name` of sample type `type` (\"TimedDouble\", \"RTC::TimedDouble\", a\n"
           "type of your own IDL); `callback(sample)` gets every sample written into it, on\n"
           "the port's thread with the interpreter lock taken.")
      .def("add_param",
           [](ComponentHandle& h, const std::string& name, py::object value,
              const std::string& description, py::object min, py::object max, py::object choices,
              py::object onChange) {
             PythonComponent& core = coreOf(h, "add_param");
             // The bounds, choices and handler are passed on as Python objects, None where left
             // out. What they mean depends on the type of the default value, so they are not
             // converted here.
             return declaring([&] {
               return ParamHandle::add(core, name, value, description, min, max, choices, onChange);
             });
           },
           py::arg("name"), py::arg("default"), py::arg("description") = "", py::kw_only(),
           py::arg("min") = py::none(), py::arg("max") = py::none(),
           py::arg("choices") = py::none(), py::arg("on_change") = py::none(),
           "A parameter of the type of `default` (bool, int, float, str, list of floats);\n"
           "min/max bound numbers, choices strings; on_change(value) returns None to take a\n"
           "value or the reason it is refused (an exception it raises refuses with its text).")
      .def("add_timer",
           [](ComponentHandle& h, py::object period, py::object callback) {
             PythonComponent& core = coreOf(h, "add_timer");
             if (!PyCallable_Check(callback.ptr()))
               throw py::type_error("the callback of a timer is not callable");
             // Shared for the same reason as an in-port's callback: the tick is copied with its
             // std::function. The Python reference goes with the last copy, on whatever thread
             // that is, and HeldCallable takes the interpreter lock for it.
             auto held = std::make_shared<HeldCallable>(callback);
             std::shared_ptr<ErrorLog> errors = core.errors();
             std::shared_ptr<PortLife> life = core.sharedLife();
             // Captures shared objects and not the component, so a tick that starts while the
             // component is being deleted still has a valid log and PortLife to look at.
             std::function<void()> tick = [held, errors, life] {
               // Asked before the lock is taken, so a tick after the component's end returns
               // without waiting for Python.
               if (!life->open()) return;
               PortThreadGil gil;
               if (!gil.held()) return;
               try {
                 held->get()();
               } catch (py::error_already_set& e) {
                 // Catching the exception took it out of the interpreter, and report() reads the
                 // one that is set, so it is put back first. The exception stops here, and the
                 // timer's thread goes on to its next tick.
                 e.restore();
                 errors->report("the timer callback");
               }
             };
             return declaring([&] {
               tavrin::Timer* timer = nullptr;
               // A parameter as period means a rate in Hz and not seconds: 50 stands for a tick
               // every 20 ms, where the number 50 given directly would be a tick every 50 seconds.
               if (py::isinstance<ParamHandle>(period)) {
                 timer = &period.cast<ParamHandle&>().rateTimer(core, std::move(tick));
               } else {
                 // Checked by hand so that a wrong type gets a message that names it; a text such
                 // as "0.1" is refused rather than converted.
                 if (!PyFloat_Check(period.ptr()) && !PyLong_Check(period.ptr()))
                   throw py::type_error("a timer's period is seconds or a rate parameter, not " +
                                        py::str(period.get_type().attr("__name__")).cast<std::string>());
                 const double seconds = period.cast<double>();
                 // Zero, negative numbers and NaN end here as ValueError.
                 if (!(seconds > 0)) throw py::value_error("a timer's period must be above 0 s");
                 // The timer belongs to the component, which returns a reference to it; `tick` is
                 // moved in and must not be used afterwards.
                 timer = &core.timer(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::duration<double>(seconds)),
                                     std::move(tick));
               }
               // The pointer goes together with the PortLife that tells whether it may still be
               // followed.
               return std::make_shared<TimerHandle>(TimerHandle{timer, life});
             });
           },
           py::arg("period"), py::arg("callback"),
           "A timer calling `callback()` every `period` seconds on the component's timer\n"
           "thread (with the interpreter lock taken), or at the rate in Hz of a parameter.")
      .def("add_out_port",
           [](ComponentHandle& h, const std::string& name, const std::string& type) {
             PythonComponent& core = coreOf(h, "add_out_port");
             return declaring([&] {
               // The same two halves as for an in-port: the type makes the port and gives its
               // writer, the codec is what the handle checks and describes samples with.
               const SampleTypes::Entry& entry = SampleTypes::instance().find(type);
               SampleType::Writer writer = entry.type->addOutPort(core, name);
               return std::make_shared<OutPortHandle>(name, entry.codec, std::move(writer),
                                                      core.sharedLife());
             });
           },
           py::arg("name"), py::arg("type"), "An out-port `name` of sample type `type`.");

  m.def("_run", [](py::object factory, const std::vector<std::string>& args) {
    // The counterpart of the test in _Client's constructor. The two uses of the ORB exclude each
    // other, whichever comes first, and both raise with status 2. It is made before run() creates
    // the runtime or changes any signal handler.
    if (Client::anyOpen())
      throw ModuleError::raise("tavrin.run() cannot serve while a tavrin.Client is open in the "
                               "process: close() it first (the process has one ORB)", 2);
    // Called with the interpreter lock held: run() lets it go itself while it serves and has it
    // back when it returns the exit status.
    return ComponentRunner::run(std::move(factory), args);
  });

  m.def("sample_class", [](const std::string& type) {
    // Classes already known are tried first, since a struct inside a sample has a class but no
    // entry in the registry. None means there is no such class, and the registry is asked, which
    // raises for an unknown name.
    py::object nested = ValueCodec::findClass(type);
    if (!nested.is_none()) return nested;
    return declaring([&] { return SampleTypes::instance().find(type).codec->sampleClass(); });
  }, py::arg("type"),
  "The class of a carried sample type, or of a struct inside one (\"PyLab::Point\"), by name.");
  m.def("types", [] { return SampleTypes::instance().names(); },
        "The names of the sample types ports can carry.");
  m.def("_register_type", [](py::capsule capsule) {
    auto* type = static_cast<SampleType*>(capsule.get_pointer());
    // From here the shared_ptr owns the object, so the capsule must carry a SampleType made with
    // new that nothing else deletes. Owned this early, it is freed if add() throws.
    std::shared_ptr<const SampleType> owned(type);
    return declaring([&] {
      SampleTypes::instance().add(owned);
      // Looked up again by its IDL name, because the codec belongs to the registry's entry and not
      // to the type that was passed in.
      return SampleTypes::instance().find(ValueCodec::idlName(owned->typeCode())).codec->sampleClass();
    });
  });

  py::class_<EchoFeed>(m, "_EchoFeed")
      .def("take", [](EchoFeed& feed, long ms) {
        // Declared outside the block below, so that the samples outlive it and are turned into
        // Python objects with the lock held again.
        std::vector<CORBA::Any> got;
        try {
          // Other Python threads run while this one waits for samples. If take() throws, leaving
          // the block takes the lock back before the handler runs, which ModuleError::raise()
          // needs.
          py::gil_scoped_release unlocked;
          got = feed.take(std::chrono::milliseconds(ms));
        } catch (const ClientError& e) {
          throw ModuleError::raise(e.what(), e.status());
        }
        // The port's own type, else each value's.
        py::list out;
        std::shared_ptr<const ValueCodec> portCodec;
        // One codec serves the whole batch when the port has a type. With a nil type it stays
        // null, and the loop makes a codec for each value.
        if (!CORBA::is_nil(feed.type())) portCodec = std::make_shared<const ValueCodec>(feed.type());
        for (const CORBA::Any& any : got) {
          std::shared_ptr<const ValueCodec> codec = portCodec;
          if (!codec) {
            // type() returns a reference the caller has to release; the _var does that at the end
            // of the block.
            CORBA::TypeCode_var own = any.type();
            codec = std::make_shared<const ValueCodec>(own.in());
          }
          // A fresh stream for each value, so nothing of the one before is left in it. The value
          // goes in without its type code, which the codec already has, and is read back from the
          // start.
          cdrMemoryStream stream;
          any.NP_marshalDataOnly(stream);
          out.append(codec->read(stream));
        }
        return out;
      })
      .def("close", [](EchoFeed& feed) {
        try {
          // Ending the connection is a remote matter that can take a while, so other Python
          // threads may run meanwhile.
          py::gil_scoped_release unlocked;
          feed.close();
        } catch (const ClientError& e) {
          throw ModuleError::raise(e.what(), e.status());
        }
      });

  py::class_<Client>(m, "_Client")
      .def(py::init([](const std::string& naming, const std::string& security,
                       const std::string& identity, long timeoutMs) {
        // While run() serves, the ORB is the component's, so a Client made in a callback or in the
        // component's __init__ is refused before it opens anything.
        if (ComponentRunner::serving())
          throw ModuleError::raise("a tavrin.Client cannot be made inside a component's process: "
                                   "the process's ORB is the component's", 2);
        // Filled by position in the order the fields are declared. The first three are all
        // strings, so a swapped pair would compile without a word. The Python Client passes "" for
        // what was left out and a timeout of at least 1 ms.
        Client::Options o{naming, security, identity, timeoutMs};
        try {
          py::gil_scoped_release unlocked;
          return std::make_unique<Client>(o);
        } catch (const ClientError& e) {
          throw ModuleError::raise(e.what(), e.status());
        }
      }))
      .def("close", [](Client& c) { py::gil_scoped_release unlocked; c.close(); })
      .def("list", [](Client& c, const std::string& path, bool prune) {
        // The inner braces end the lock-free part right after the call: the result is a plain
        // std::string until then, and the Python string is made with the lock back. The other
        // calls that return text follow the same pattern.
        return clientCall([&] { std::string out; { py::gil_scoped_release u; out = c.list(path, prune); } return py::object(py::str(out)); });
      })
      .def("show", [](Client& c, const std::string& address) {
        return clientCall([&] { std::string out; { py::gil_scoped_release u; out = c.show(address); } return py::object(py::str(out)); });
      })
      .def("connect", [](Client& c, const std::string& a, const std::string& b,
                         const std::vector<std::string>& props) {
        // `b` is empty when the script named one port only, and each of `props` is already a full
        // "name=value" text: subscription_type="new" arrives as "dataport.subscription_type=new".
        return clientCall([&] { std::string out; { py::gil_scoped_release u; out = c.connect(a, b, props); } return py::object(py::str(out)); });
      })
      .def("disconnect", [](Client& c, const std::string& a, const std::string& peer, bool all) {
        // There is no result to hand on; None is returned because clientCall() expects a Python
        // object.
        clientCall([&] { { py::gil_scoped_release u; c.disconnect(a, peer, all); } return py::object(py::none()); });
      })
      .def("inject", [](Client& c, const std::string& a, const std::vector<std::string>& values) {
        // The Python Client turns its value into text first and sends a list of one: a sample or
        // dict becomes JSON, a text goes as it is.
        clientCall([&] { { py::gil_scoped_release u; c.inject(a, values); } return py::object(py::none()); });
      })
      .def("param_get", [](Client& c, const std::string& a, const std::string& name) {
        return clientCall([&] { std::string out; { py::gil_scoped_release u; out = c.paramGet(a, name); } return py::object(py::str(out)); });
      })
      .def("param_set", [](Client& c, const std::string& a, const std::string& name, const std::string& value) {
        // The value is text whatever its Python type: True arrives as "true" and [1, 2] as "[1,
        // 2]".
        clientCall([&] { { py::gil_scoped_release u; c.paramSet(a, name, value); } return py::object(py::none()); });
      })
      .def("param_list", [](Client& c, const std::string& a) {
        return clientCall([&] { std::string out; { py::gil_scoped_release u; out = c.paramList(a); } return py::object(py::str(out)); });
      })
      .def("lifecycle", [](Client& c, const std::string& action, const std::string& a) {
        // One binding serves activate(), deactivate(), reset() and exit() of the Python Client,
        // which differ in the word they pass as `action`.
        clientCall([&] { { py::gil_scoped_release u; c.lifecycle(action, a); } return py::object(py::none()); });
      })
      .def("echo", [](Client& c, const std::string& a, const std::string& subscription) {
        // Not wrapped in clientCall(), which returns a Python object, while this one returns the
        // feed itself for the binding to convert.
        std::unique_ptr<EchoFeed> feed;
        try {
          py::gil_scoped_release unlocked;
          feed = c.echo(a, subscription);
        } catch (const ClientError& e) {
          throw ModuleError::raise(e.what(), e.status());
        }
        // Ownership moves to the Python object, which deletes the feed when it goes. _Echo in the
        // Python half holds that object and closes it when its count or time is reached.
        return feed;
      });
}
