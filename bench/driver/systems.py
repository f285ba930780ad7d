"""The systems under test. Each one starts its relay and sinks in the order
its transport needs and hands out sources; the load (counts, rates,
sources) and the figures come from the shared harness, so every system is
measured the same way."""

import glob
import os
import shutil
import subprocess
import time

from procs import Proc, ProcError, free_port, wait_file, wait_port


class Topology:
    """A running relay with its sinks; sources are added per run."""

    def __init__(self, relay, sinks, **info):
        self.relay = relay
        self.sinks = sinks
        self.info = info
        self.extra = []  # helpers to stop with the relay
        self.more_relays = []  # further relay processes of a chain, after `relay`

    def relays(self):
        """Every process the samples pass through between source and sink."""
        return [self.relay] + self.more_relays

    def stop(self):
        for p in [self.relay] + self.more_relays + self.extra:
            if p is not None:
                p.stop()
        for s in self.sinks:
            s.stop()


class Context:
    """Where a run's files go and what it loads the system with."""

    def __init__(self, bench, run_dir, sources, count, warmup, rate, idle_ms):
        self.bench = bench
        self.dir = run_dir
        self.sources = sources
        self.count_per_source = count // sources
        self.warmup_per_source = max(1, warmup // sources)
        self.rate = rate
        self.idle_ms = idle_ms
        os.makedirs(run_dir, exist_ok=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def proc(self, name, argv, env=None, stdout_path=None):
        return Proc(name, argv, self.path(name), env=env, stdout_path=stdout_path)

    def sink_args(self, index):
        return ["--sources", self.sources, "--count", self.count_per_source,
                "--warmup", self.warmup_per_source, "--idle-ms", self.idle_ms,
                "--raw", self.path(f"latency-sink{index}.txt")]

    def source_args(self, k):
        return ["--source-id", k, "--sources", self.sources,
                "--count", self.count_per_source, "--warmup", self.warmup_per_source,
                "--rate", self.rate]


class System:
    key = ""
    label = ""
    group = "peer"
    # Passes a million samples a second flat out (see Plan.high_rate_count).
    high_rate = False

    def __init__(self, bench):
        self.bench = bench

    def missing(self):
        """None when the system can run here, else why not."""
        return None

    def launch(self, ctx, sinks=1, subscription="Flush"):
        raise NotImplementedError

    def source(self, ctx, topo, k):
        raise NotImplementedError


def _need(paths):
    for p in paths:
        if not os.path.exists(p):
            return f"{os.path.basename(p)} is not built"
    return None


class Tavrin(System):
    """The component process: sources put() into "in"; each sink connects
    its own InPortAny to "out" with the given subscription."""

    key = "tavrin"
    label = "Tavrin (Flush)"
    group = "corba"

    def missing(self):
        return _need([self.bench.tavrin_comp, self.bench.tool("bench_corba_sink")])

    # Arguments of this variant, before those given to the whole bench.
    variant_args = ()
    # The relay scenarios ((mode, sources)) this system runs; None: all.
    scenarios = None

    def env(self):
        """Environment of the harness processes (sources and sinks)."""
        return None

    def start_component(self, ctx, extra_args=(), name="component"):
        ior = ctx.path(f"{name}.ior")
        comp = ctx.proc(name, [self.bench.tavrin_comp, "--no-naming", "--ior-file", ior,
                               *self.variant_args, *self.bench.tavrin_args, *extra_args],
                        stdout_path=ctx.path(f"{name}.stdout"))
        wait_file(ior, 20, comp)
        return comp, ior

    def launch(self, ctx, sinks=1, subscription="Flush"):
        comp, ior = self.start_component(ctx)
        topo = Topology(comp, [], ior=ior, stdout=ctx.path("component.stdout"))
        try:
            for i in range(sinks):
                s = ctx.proc(f"sink{i}", [self.bench.tool("bench_corba_sink"),
                                          "--component-ior", ior,
                                          "--subscription", subscription,
                                          *ctx.sink_args(i)], env=self.env())
                topo.sinks.append(s)
                s.ready()
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.tool("bench_corba_source"),
                                       "--component-ior", topo.info["ior"],
                                       *ctx.source_args(k)], env=self.env())


class TavrinNoCallTimeout(Tavrin):
    """The component with the ORB's client call time-out switched off: with
    a deadline omniORB polls the socket before every reply it reads, and this
    variant shows in the same run what that costs the push to the sink."""

    key = "tavrin-nto"
    label = "Tavrin (Flush, no call time-out)"
    variant_args = ("-ORBclientCallTimeOutPeriod", "0")


class TavrinBatch(Tavrin):
    """The component over "CORBA_Any_Batch" connections on both ports: the
    sources put_batch() into "in" (paced: each sample at once on the
    producing thread when no call is in flight; flat out: a sender thread
    takes everything queued), and "out" pushes to the sink in batches."""

    key = "tavrin-batch"
    label = "Tavrin (batch)"
    high_rate = True

    def launch(self, ctx, sinks=1, subscription="Flush"):
        comp, ior = self.start_component(ctx)
        topo = Topology(comp, [], ior=ior, stdout=ctx.path("component.stdout"))
        try:
            for i in range(sinks):
                s = ctx.proc(f"sink{i}", [self.bench.tool("bench_corba_sink"),
                                          "--component-ior", ior, "--batch",
                                          *ctx.sink_args(i)], env=self.env())
                topo.sinks.append(s)
                s.ready()
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.tool("bench_corba_source"),
                                       "--component-ior", topo.info["ior"], "--batch",
                                       *ctx.source_args(k)], env=self.env())


class _Tls:
    """Mutual TLS on every hop (--security): the relay, the sources and the
    sinks each show a certificate of one keystore, made once per bench run,
    and every call into the relay and the sinks is checked against its
    caller's permissions. One source, paced and flat out: what TLS costs
    the relay's latency and throughput."""

    scenarios = (("paced", 1), ("flat", 1))

    def missing(self):
        return super().missing() or _need([self.bench.tool("flowctl")])

    def keystore(self):
        ks = os.path.join(self.bench.raw_dir, "keystore")
        if not os.path.exists(os.path.join(ks, "ca.crt")):
            flowctl = self.bench.tool("flowctl")
            subprocess.run([flowctl, "keys", "init", ks], check=True, stdout=subprocess.DEVNULL)
            for name in ("relay", "harness"):
                # Both serve: the relay its ports, the harness its sinks.
                subprocess.run([flowctl, "keys", "issue", ks, name,
                                "--allow", "data,connect,serve"],
                               check=True, stdout=subprocess.DEVNULL)
        return ks

    def env(self):
        return dict(os.environ, TAVRIN_BENCH_SECURITY=self.keystore(),
                    TAVRIN_BENCH_IDENTITY="harness")

    def start_component(self, ctx, extra_args=(), name="component"):
        return super().start_component(
            ctx, ("--security", self.keystore(), "--identity", "relay", *extra_args), name)


class TavrinTls(_Tls, Tavrin):
    key = "tavrin-tls"
    label = "Tavrin (Flush, TLS)"


class TavrinTlsBatch(_Tls, TavrinBatch):
    key = "tavrin-tls-batch"
    label = "Tavrin (batch, TLS)"


def _connect_ports(ctx, bench, out_addr, in_addr, interface, naming=None, timeout=20,
                   watch=()):
    """flowctl connect OUT IN with the given interface type (subscription
    Flush), retried until the names resolve or `timeout` passes."""
    deadline = time.monotonic() + timeout
    argv = [bench.tool("flowctl"), *(["--naming", naming] if naming else []),
            "connect", out_addr, in_addr,
            "--property", f"dataport.interface_type={interface}"]
    log = ctx.path("flowctl.err")
    while True:
        with open(log, "wb") as err:
            rc = subprocess.run([str(a) for a in argv], stdout=subprocess.DEVNULL,
                                stderr=err, timeout=timeout).returncode
        if rc == 0:
            return
        for p in watch:
            if not p.alive():
                p._fail("ended before its ports were connected")
        if rc != 1 or time.monotonic() > deadline:
            with open(log, errors="replace") as f:
                raise ProcError(f"flowctl connect {interface} gave {rc}: {f.read().strip()}")
        time.sleep(0.05)


class TavrinTwoHops(Tavrin):
    """Two hops across processes: source -> TavrinComp -> TavrinComp -> sink,
    the first component's "out" connected to the second's "in" with
    flowctl. The relay CPU is that of both component processes."""

    key = "tavrin-2hop"
    label = "Tavrin, 2 hops across processes (Flush)"
    interface = "CORBA_Any"
    batch = False

    def missing(self):
        return super().missing() or _need([self.bench.tool("flowctl")])

    def _io_flag(self):
        return ["--batch"] if self.batch else []

    def _sinks(self, ctx, topo, target, sinks):
        for i in range(sinks):
            s = ctx.proc(f"sink{i}", [self.bench.tool("bench_corba_sink"),
                                      "--component-ior", target, *self._io_flag(),
                                      *ctx.sink_args(i)])
            topo.sinks.append(s)
            s.ready()

    def launch(self, ctx, sinks=1, subscription="Flush"):
        first, ior0 = self.start_component(ctx, name="component0")
        topo = Topology(first, [], ior=ior0,
                        stdout=[ctx.path("component0.stdout"), ctx.path("component1.stdout")])
        try:
            second, ior1 = self.start_component(ctx, name="component1")
            topo.more_relays.append(second)
            addr = {}
            for key, path in (("out", ior0), ("in", ior1)):
                with open(path) as f:
                    addr[key] = f.read().strip() + ":" + key
            _connect_ports(ctx, self.bench, addr["out"], addr["in"], self.interface,
                           watch=(first, second))
            self._sinks(ctx, topo, ior1, sinks)
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.tool("bench_corba_source"),
                                       "--component-ior", topo.info["ior"], *self._io_flag(),
                                       *ctx.source_args(k)])


class TavrinTwoHopsBatch(TavrinTwoHops):
    key = "tavrin-2hop-batch"
    label = "Tavrin, 2 hops across processes (batch)"
    interface = "CORBA_Any_Batch"
    batch = True
    high_rate = True


class TavrinHost(TavrinTwoHops):
    """Two hops in one process: tavrin-host hosts Tavrin0 and Tavrin1 from
    the Tavrin module; Tavrin0's "out" is connected to Tavrin1's "in"
    through the naming service, so that hop is a call inside the process.
    The relay CPU is that of the one host process."""

    key = "tavrin-host"
    label = "Tavrin, 2 hops in one process (Flush)"

    def missing(self):
        return (_need([self.bench.tool("tavrin-host"), self.bench.tool("flowctl"),
                       self.bench.tool("bench_corba_sink"),
                       os.path.join(self.bench.build_dir, "lib", "tavrin", "libTavrin.so")])
                or (None if shutil.which("omniNames") else "omniNames is not installed"))

    def launch(self, ctx, sinks=1, subscription="Flush"):
        naming = self.bench.naming()
        # A naming context of this run's own, so that no name of an earlier
        # run's host is ever resolved.
        run = "run" + os.path.basename(ctx.dir).split("-", 1)[0]
        host = ctx.proc("host", [self.bench.tool("tavrin-host"), "--module", "Tavrin",
                                 "--create", "Tavrin", "--create", "Tavrin",
                                 "--naming", naming, "--name-format", f"{run}/%n.rtc",
                                 *self.bench.tavrin_args],
                        stdout_path=ctx.path("host.stdout"))
        topo = Topology(host, [], stdout=[ctx.path("host.stdout")], hops=2)
        try:
            _connect_ports(ctx, self.bench, f"{run}/Tavrin0.rtc:out", f"{run}/Tavrin1.rtc:in",
                           self.interface, naming=naming, watch=(host,))
            topo.info["ior"] = f"corbaname::{naming}#{run}/Tavrin0.rtc"
            self._sinks(ctx, topo, f"corbaname::{naming}#{run}/Tavrin1.rtc", sinks)
        except Exception:
            topo.stop()
            raise
        return topo


class TavrinHostBatch(TavrinHost):
    key = "tavrin-host-batch"
    label = "Tavrin, 2 hops in one process (batch)"
    interface = "CORBA_Any_Batch"
    batch = True
    high_rate = True


class Bare(System):
    """Plain omniORB servants of the same IDL: the relay's put() calls put()
    on every sink synchronously. The lean lower bound of the one-sample
    path: no call time-out (omniORB's default, set explicitly so that no
    configuration file changes it), where the component runs with one."""

    key = "bare"
    label = "bare omniORB (no call time-out)"
    group = "corba"
    orb_args = ("-ORBclientCallTimeOutPeriod", "0")

    def missing(self):
        return _need([self.bench.tool("bench_bare_relay")])

    def launch(self, ctx, sinks=1, subscription="Flush"):
        sink_procs, sink_iors = [], []
        topo = Topology(None, sink_procs)
        try:
            for i in range(sinks):
                ior = ctx.path(f"sink{i}.ior")
                s = ctx.proc(f"sink{i}", [self.bench.tool("bench_corba_sink"),
                                          "--ior-file", ior, *ctx.sink_args(i)])
                sink_procs.append(s)
                s.ready()
                sink_iors += ["--sink-ior", ior]
            ior, out_ior = ctx.path("relay.ior"), ctx.path("relay-out.ior")
            topo.relay = ctx.proc("relay", [self.bench.tool("bench_bare_relay"), *sink_iors,
                                            "--ior-file", ior, "--out-ior-file", out_ior,
                                            *self.orb_args, *self.bench.bare_args])
            topo.relay.ready()
            topo.info.update(ior=ior, out_ior=out_ior)
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.tool("bench_corba_source"),
                                       "--target-ior", topo.info["ior"],
                                       *ctx.source_args(k)])


class Zmq(System):
    key = "zmq"
    label = "ZeroMQ PUSH/PULL"
    high_rate = True

    def missing(self):
        return _need([self.bench.peer("bench_zmq_relay")])

    def launch(self, ctx, sinks=1, subscription="Flush"):
        sink = ctx.proc("sink0", [self.bench.peer("bench_zmq_sink"), *ctx.sink_args(0)])
        topo = Topology(None, [sink])
        try:
            endpoint = sink.ready()["endpoint"]
            topo.relay = ctx.proc("relay", [self.bench.peer("bench_zmq_relay"),
                                            "--sink", endpoint])
            topo.info["endpoint"] = topo.relay.ready()["endpoint"]
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.peer("bench_zmq_source"),
                                       "--relay", topo.info["endpoint"],
                                       *ctx.source_args(k)])


class Cyclone(System):
    key = "cyclone"
    label = "Cyclone DDS reliable"

    # Loopback only: the one interface is lo, multicast is off and discovery
    # goes to unicast peers on 127.0.0.1, so no packet leaves the machine.
    CONFIG = """<?xml version="1.0" encoding="UTF-8" ?>
<CycloneDDS>
  <Domain id="any">
    <General>
      <Interfaces>
        <NetworkInterface address="127.0.0.1" multicast="false"/>
      </Interfaces>
      <AllowMulticast>false</AllowMulticast>
    </General>
    <Discovery>
      <ParticipantIndex>auto</ParticipantIndex>
      <MaxAutoParticipantIndex>40</MaxAutoParticipantIndex>
      <Peers>
        <Peer Address="127.0.0.1"/>
      </Peers>
    </Discovery>
  </Domain>
</CycloneDDS>
"""

    def missing(self):
        return _need([self.bench.peer("bench_cyclone_relay")])

    def env(self):
        if not hasattr(self, "_env"):
            path = os.path.join(self.bench.raw_dir, "cyclonedds.xml")
            with open(path, "w") as f:
                f.write(self.CONFIG)
            self._env = dict(os.environ, CYCLONEDDS_URI="file://" + path)
        return self._env

    def launch(self, ctx, sinks=1, subscription="Flush"):
        # Fresh topic names per run: a participant of an earlier run that
        # the others have not yet timed out never matches this one.
        tag = os.path.basename(ctx.dir).replace("-", "_")
        t_in, t_out = f"bench_in_{tag}", f"bench_out_{tag}"
        domain = ["--domain", self.bench.dds_domain]
        sink = ctx.proc("sink0", [self.bench.peer("bench_cyclone_sink"), "--topic", t_out,
                                  *domain, *ctx.sink_args(0)], env=self.env())
        topo = Topology(None, [sink], topic=t_in, domain=domain)
        try:
            sink.ready()
            topo.relay = ctx.proc("relay", [self.bench.peer("bench_cyclone_relay"),
                                            "--topic-in", t_in, "--topic-out", t_out, *domain],
                                  env=self.env())
            topo.relay.ready()
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.peer("bench_cyclone_source"),
                                       "--topic", topo.info["topic"], *topo.info["domain"],
                                       *ctx.source_args(k)], env=self.env())


class Ros(System):
    key = "ros"
    label = "roscpp (tcpNoDelay)"

    def missing(self):
        if not shutil.which("rosmaster"):
            return "rosmaster is not installed"
        return _need([self.bench.peer("bench_ros_relay")])

    def env(self):
        """Starts the one master of the whole bench on first use."""
        if not hasattr(self, "_env"):
            home = os.path.join(self.bench.raw_dir, "ros-home")
            os.makedirs(home, exist_ok=True)
            port = free_port()
            self._env = dict(os.environ, ROS_MASTER_URI=f"http://127.0.0.1:{port}",
                             ROS_IP="127.0.0.1", ROS_HOSTNAME="127.0.0.1",
                             ROS_HOME=home, ROS_LOG_DIR=os.path.join(home, "log"))
            self.master = Proc("rosmaster", ["rosmaster", "--core", "-p", port],
                               os.path.join(self.bench.raw_dir, "rosmaster"), env=self._env)
            self.bench.services.append(self.master)
            wait_port(port, 30, self.master)
        return self._env

    def launch(self, ctx, sinks=1, subscription="Flush"):
        env = self.env()
        tag = os.path.basename(ctx.dir).replace("-", "_")
        t_in, t_out = f"/bench_in_{tag}", f"/bench_out_{tag}"
        sink = ctx.proc("sink0", [self.bench.peer("bench_ros_sink"), "--topic", t_out,
                                  *ctx.sink_args(0)], env=env)
        topo = Topology(None, [sink], topic=t_in)
        try:
            sink.ready()
            topo.relay = ctx.proc("relay", self.relay_argv(t_in, t_out), env=env)
            topo.relay.ready()
        except Exception:
            topo.stop()
            raise
        return topo

    def source(self, ctx, topo, k):
        return ctx.proc(f"source{k}", [self.bench.peer("bench_ros_source"),
                                       "--topic", topo.info["topic"], *ctx.source_args(k)],
                        env=self.env())

    def relay_argv(self, t_in, t_out):
        return [self.bench.peer("bench_ros_relay"), "--topic-in", t_in, "--topic-out", t_out]


# The relays written in Python (bench/python/): on the tavrin module, and on
# rospy with its master, each in the shape of its compiled counterpart.
PYTHON = "/usr/bin/python3"
PYTHON_BENCH_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python")


class PythonBatch(TavrinBatch):
    """The relay of bench/python/python_relay.py, a Python component whose
    in-port callback writes each sample to its out-port, in TavrinBatch's
    shape: the sources put_batch() into "in", "out" pushes to the sink in
    batches; each sample crosses into Python and back."""

    key = "python-batch"
    label = "Python relay (batch)"
    scenarios = (("paced", 1), ("flat", 1))

    def module_dir(self):
        return os.path.join(self.bench.build_dir, "python")

    def missing(self):
        if not glob.glob(os.path.join(self.module_dir(), "tavrin.*.so")):
            return "the tavrin Python module is not built"
        return _need([self.bench.tool("bench_corba_sink"), self.bench.tool("bench_corba_source")])

    def launch(self, ctx, sinks=1, subscription="Flush"):
        topo = super().launch(ctx, sinks, subscription)
        # The Python relay writes no trace lines: there are none to count.
        topo.info.pop("stdout", None)
        return topo

    def start_component(self, ctx, extra_args=(), name="component"):
        ior = ctx.path(f"{name}.ior")
        env = dict(os.environ, PYTHONPATH=self.module_dir())
        comp = ctx.proc(name, [PYTHON, os.path.join(PYTHON_BENCH_DIR, "python_relay.py"),
                               "--no-naming", "--ior-file", ior, *self.bench.tavrin_args,
                               *extra_args],
                        stdout_path=ctx.path(f"{name}.stdout"), env=env)
        wait_file(ior, 20, comp)
        return comp, ior


class RosPy(Ros):
    """The relay on rospy (bench/python/rospy_relay.py), between the roscpp
    source and sink: the same master, topics and message as the roscpp row."""

    key = "rospy"
    label = "rospy relay (tcpNoDelay)"
    scenarios = (("paced", 1), ("flat", 1))

    def missing(self):
        if not shutil.which("rosmaster"):
            return "rosmaster is not installed"
        try:
            subprocess.run([PYTHON, "-c", "import rospy, genpy"], check=True,
                           capture_output=True, timeout=30)
        except (OSError, subprocess.SubprocessError):
            return "python3-rospy is not installed"
        return _need([self.bench.peer("bench_ros_source"), self.bench.peer("bench_ros_sink")])

    def relay_argv(self, t_in, t_out):
        return [PYTHON, os.path.join(PYTHON_BENCH_DIR, "rospy_relay.py"),
                "--topic-in", t_in, "--topic-out", t_out]


ALL = [Tavrin, TavrinBatch, TavrinTls, TavrinTlsBatch, Bare, TavrinNoCallTimeout, TavrinTwoHops, TavrinTwoHopsBatch,
       TavrinHost, TavrinHostBatch, Cyclone, Zmq, Ros, PythonBatch, RosPy]
