/*
 * Turns the command line of flowctl into one call of a command class and an exit status.
 * Cli::run() builds the CLI11 command tree with the add functions, which bind options to fields of
 * one Choices object and give each command a callback. Parsing only fills in Choices: the callback
 * stores a closure there, and execute() calls it once parsing has succeeded. Two steps look at the
 * raw arguments before CLI11 does, one to name an unknown command and one to keep bracketed values
 * whole. Usage errors and failures of a command end as one line from fail() and a status.
 */
#include "tools/flowctl/Cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "middleware/base/Logger.h"
#include "middleware/security/SecureTransport.h"
#include "tools/flowctl/commands/BwCommand.h"
#include "tools/flowctl/client/ClosestMatch.h"
#include "tools/flowctl/commands/ApplyCommand.h"
#include "tools/flowctl/commands/ConnectCommand.h"
#include "tools/flowctl/dashboard/DashboardCommand.h"
#include "tools/flowctl/foxglove/FoxgloveCommand.h"
#include "tools/flowctl/commands/DelayCommand.h"
#include "tools/flowctl/commands/DisconnectCommand.h"
#include "tools/flowctl/commands/EchoCommand.h"
#include "tools/flowctl/commands/GraphCommand.h"
#include "tools/flowctl/commands/HzCommand.h"
#include "tools/flowctl/commands/InjectCommand.h"
#include "tools/flowctl/commands/KeysCommand.h"
#include "tools/flowctl/commands/LifecycleCommand.h"
#include "tools/flowctl/commands/ListCommand.h"
#include "tools/flowctl/commands/ParamCommand.h"
#include "tools/flowctl/commands/ProcessCommand.h"
#include "tools/flowctl/commands/RecordCommand.h"
#include "tools/flowctl/commands/ReplayCommand.h"
#include "tools/flowctl/client/Session.h"
#include "tools/flowctl/commands/ShowCommand.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

// Ends the help of flowctl itself and, through addCommonOptions(), that of each top-level command.
// It promises exit statuses to scripts, so a change to what parse() or execute() returns has to be
// made here too.
constexpr const char* kFooter =
    "\nAddresses: a path in the naming service (Tavrin0.rtc, ctx/Tavrin0.rtc) or an\n"
    "IOR:/corbaloc: string, followed by :PORT for a port (Tavrin0.rtc:in).\n"
    "Exit status: 0 done; 1 the remote side refused, is not there or does not\n"
    "answer; 2 bad usage (an unknown option, a malformed value or address).";

// Marks a VALUE of inject that CLI11 is to take whole (see Cli::run).
constexpr char kWholeValue = '\x1e';

// Counts (--count, --window, --reports): a whole number from 1. CLI11's
// own check would print the whole range of a double as its reason.
const CLI::Validator kAtLeastOne(
    [](std::string& text) -> std::string {
      // strtoll() reports overflow through errno but does not clear it on success, so a value left
      // by an earlier call would make a good number look out of range.
      errno = 0;
      char* end = nullptr;
      const long long value = std::strtoll(text.c_str(), &end, 10);
      // The empty text needs a test of its own, because strtoll() then stops at the terminating
      // zero just as it does after a good number. "3x" stops at the x, "0x10" reads a 0 and stops
      // at its x, and 99999999999999999999 sets ERANGE, so these are refused, as is 0.
      if (text.empty() || *end != '\0' || errno == ERANGE || value < 1)
        return "must be a whole number of at least 1, not '" + text + "'";
      // To CLI11 an empty string means the value passed; other text is the reason it reports.
      return "";
    },
    "N>=1");

// Rates and durations: a finite number above 0.
const CLI::Validator kAboveZero(
    [](std::string& text) -> std::string {
      // Used as in kAtLeastOne to find where reading stopped. errno is not needed here, since an
      // overflow shows in the value itself.
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      // strtod() reads "inf" and "nan" to their end and turns "1e999" into infinity, so reaching
      // the end of the text is not enough and isfinite() has to refuse them. Of the finite numbers
      // 0 and -0.5 are refused and 0.5 passes.
      if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0))
        return "must be a number above 0, not '" + text + "'";
      return "";
    },
    "X>0");

// One line, whatever the message quotes from the user: control characters
// (a newline inside an argument) are shown as \xNN.
void fail(const std::string& message) {
  // Usage errors and failures of a running command both come through here, so they look alike and
  // leave standard output to the results.
  std::cerr << "flowctl: " << RTC::Logger::oneLine(message) << std::endl;
}

// What each command's --help says beyond its options.
std::string notesFor(const std::string& command) {
  // The names are compared with those given to add_subcommand(), so a command renamed there but
  // not here loses its notes without an error. The texts describe behaviour that lives in the
  // command classes and have to be kept in step with them by hand.
  if (command == "list")
    return "\nEach line is an address the other commands accept: contexts end in '/',\n"
           "ports are ADDR:PORT. --long adds KIND, STATE (the lifecycle state in the\n"
           "component's first execution context) and TYPE. A binding that does not\n"
           "answer is listed as unreachable and named on standard error.\n"
           "--prune unbinds a name (one line on standard error) only when its object\n"
           "is certainly gone: its server says OBJECT_NOT_EXIST, or every address of\n"
           "its reference is a loopback one and the connection is refused (nothing\n"
           "listens there: its process ended). A slow or unreachable one is kept.\n"
           "A component found at a name its profile does not give as its own\n"
           "(naming.registered_as) is marked '[taken over: ...]': someone bound it\n"
           "there, maybe over the component that registered the name.";
  if (command == "show")
    return "\nEach connection names its peers as COMPONENT:PORT on HOST pid PID, its state\n"
           "(live, backing off, failed, or \"peer gone, last served N s ago\") and its\n"
           "health counters (connector.stats.* in json). Object references print as\n"
           "IOR: strings with --ior only. A component found by a name its profile\n"
           "does not give as its own gets taken_over under its address.";
  if (command == "graph")
    return "\nNodes are the components bound in the naming service, with their ports;\n"
           "edges run from out-port to in-port, labelled with the interface type, the\n"
           "subscription (and rate) and the connection's state. -o FILE.svg or\n"
           "FILE.png draws it with Graphviz (/usr/bin/dot, Debian package graphviz).";
  if (command == "dashboard")
    return "\nServes a page that shows the running system live (server-sent events):\n"
           "the graph `graph` draws, each component's state, each connection's rate\n"
           "and health; a port clicked opens a live plot and a table of its samples\n"
           "(a periodic connection of its own, at most 30 samples a second).\n"
           "On a loopback address it is read-only and open to this machine; any other\n"
           "address, or --allow-control (activate, deactivate, reset, connect and\n"
           "disconnect from the page, refused as the commands refuse), takes a token:\n"
           "--token T, or one generated and printed on standard error at start.\n"
           "Requests without it get 401 (Authorization: Bearer T, or open /?token=T\n"
           "once, which sets a cookie). With --allow-control, a record button records\n"
           "every out-port shown into an MCAP file in --record-dir (as record\n"
           "FILE.mcap does) until stopped; the page also gives the address to open in\n"
           "Foxglove (--foxglove, where flowctl foxglove serves). Runs until Ctrl-C.";
  if (command == "foxglove")
    return "\nServes the Foxglove WebSocket protocol (subprotocol foxglove.websocket.v1):\n"
           "in Foxglove, open a connection of the kind Foxglove WebSocket to\n"
           "ws://127.0.0.1:8766 (or the --listen address). Every out-port in the naming\n"
           "service is a channel, topic COMPONENT/PORT, encoding json, a jsonschema\n"
           "schema from its type (as record --format mcap writes them); a port whose\n"
           "component goes is unadvertised. Subscribing connects the port to the tool\n"
           "as echo does; the last unsubscribe ends that connection. Each message\n"
           "carries its time of receipt.\n"
           "On a loopback address it is open to this machine, browser pages only from\n"
           "--allow-origin; any other address takes a token (--token T, or one\n"
           "generated and printed at start), given as ws://HOST:PORT/?token=T or\n"
           "Authorization: Bearer T. The Host header must name the server. Runs until\n"
           "Ctrl-C.";
  if (command == "connect")
    return "\nWith two ports, the out-port pushes into (or is pulled by) the in-port,\n"
           "whichever order they are given in. With one port:\n"
           "  ADDR:out --inport-ref IOR   push into a bare RTC::InPortAny\n"
           "  ADDR:in --outport-ref IOR   pull from a bare RTC::OutPortAny\n"
           "  ADDR:PORT --bare            no peer; prints the IOR the port published\n"
           "                              (last line), the connection id on stderr\n"
           "Interface type: CORBA_Any (one sample a call) unless --property\n"
           "dataport.interface_type=... names one. Two ports that both serve\n"
           "CORBA_Any_Batch (every sample, several a call) get it for a push connection\n"
           "with the flush subscription; the choice is named on stderr. A batch\n"
           "--inport-ref must be an RTC::InPortAnyBatch; --bare on an in-port prints\n"
           "the reference published for the type asked. Batch properties:\n"
           "dataport.buffer.length, dataport.batch.max, dataport.buffer.full_policy\n"
           "(block|drop_oldest); any push: dataport.peer_loss_timeout (ms, 0 never).\n"
           "A key under dataport. that the runtime does not read is refused, with the\n"
           "closest one it does; keys of other prefixes are passed on as given.";
  if (command == "inject")
    return "\nSamples: DATA (a 32-bit integer, stamped when sent), \"SEC.NSEC DATA\",\n"
           "\"SEC,NSEC,DATA\" or {\"tm\":{\"sec\":S,\"nsec\":N},\"data\":D} (the flat\n"
           "{\"sec\":S,\"nsec\":N,\"data\":D} too): whatever echo prints.\n"
           "A port of any other type takes JSON of its type, built from the TypeCode in\n"
           "its profile: {\"data\":{\"x\":1,\"y\":2,\"heading\":0.5}}; fields left out are zero,\n"
           "a time stamp tm left out is the time of sending; a type of just tm and data\n"
           "takes the data alone (1.5, [1,2], \"text\").\n"
           "VALUEs are sent in order (repeated up to --count N); --from reads one per\n"
           "line; with neither, --count N sends 0, 1, 2, ... The first is sent at once.\n"
           "A progress bar shows on standard error when it is a terminal.";
  if (command == "echo")
    return "\nBy default the tool serves its own in-port and connects the out-port to\n"
           "push into it. --pull calls get() instead; get() cannot say \"nothing new\",\n"
           "so a zeroed sample and a repeat of the one just printed are not printed.\n"
           "Pushed samples come in batches by default (new where the port serves no\n"
           "batches): every sample while the tool keeps up; when it falls a whole\n"
           "queue behind, the port drops the oldest and the count is printed on\n"
           "standard error at the end; the writer never waits for the tool.\n"
           "--subscription new keeps only the newest sample while the tool lags.\n"
           "Any sample type prints, read from the port's TypeCode: json as an object of\n"
           "its fields, text as \"SEC.NSEC DATA\", csv one column per field (tm.sec,...).\n"
           "Ends at --count, --once or Ctrl-C, disconnecting first; a source that goes\n"
           "away or ends the connection ends it with status 1 within about 2 s.";
  if (command == "hz")
    return "\nMeasures the arrival of pushed samples at the tool's own in-port on its\n"
           "monotonic clock: the rate is the inverse of the mean of the last --window\n"
           "intervals, with their min, max and standard deviation, once a second.\n"
           "Samples come in batches by default (every sample while the tool keeps\n"
           "up, the oldest dropped and counted when it falls behind; new where the\n"
           "port serves no batches). A source that goes away or ends the connection\n"
           "ends the run with status 1 within about 2 s.";
  if (command == "record")
    return "\nFile: JSON Lines, or MCAP with --format mcap (the default for a FILE\n"
           "ending in .mcap).\n"
           "JSON Lines: first a header {\"format\":\"tavrin-record\",\"version\":1,\n"
           "\"ports\":[{\"address\":A,\"type\":T,\"typecode\":B64,\"connected_to\":[IN...]}]}\n"
           "(B64: the TypeCode as a CDR encapsulation in base64; IN: the in-ports the\n"
           "port fed as recording started), then one line a sample {\"t\":SECONDS since the\n"
           "start,\"port\":INDEX,\"sample\":JSON as echo --format json prints it}.\n"
           "MCAP: one channel a port, topic COMPONENT/PORT (Tavrin0.rtc/out), message\n"
           "encoding json (the sample as echo --format json prints it), a jsonschema\n"
           "schema from the port's type; log time the time of receipt, publish time\n"
           "the sample's tm; chunked (--compression zstd, lz4 or none) and indexed with\n"
           "a summary, for Foxglove, PlotJuggler and the mcap tools. Channel metadata\n"
           "tavrin.typecode and tavrin.connected_to let replay rebuild the samples.\n"
           "Samples come in batches by default (flush where the port serves no\n"
           "batches): every sample while the tool keeps up; what the port had to\n"
           "drop because the tool fell behind is counted on standard error.";
  if (command == "replay")
    return "\nEach sample is rebuilt from the recorded TypeCode with its own time stamp\n"
           "and put into the in-port, the first at once and the rest at the recorded\n"
           "spacing divided by --rate. Without PORTs, each recorded out-port's samples\n"
           "go to every in-port it fed when recorded (the header's connected_to); a\n"
           "file that does not say is refused, naming the ports to give. Targets that\n"
           "publish a type must carry the recorded one. The file is checked whole\n"
           "before anything is sent.";
  if (command == "bw")
    return "\nEach sample counts the bytes of its Any in CDR, TypeCode and value, as a\n"
           "put() carries it. The rate is the bytes of the last --window samples over\n"
           "the time they took to arrive (tool's monotonic clock), with the mean, min\n"
           "and max sample size, once a second: B/s, KB/s or MB/s (1 KB = 1024 B).";
  if (command == "delay")
    return "\nThe age of each sample is the tool's wall clock when it arrived less its\n"
           "time stamp tm; mean, min, max and p50 (median) of the last --window samples\n"
           "in ms, once a second. A writer on another host adds the clocks' offset.\n"
           "The port's type needs a top-level tm of type RTC::Time.";
  if (command == "param")
    return "\nValues as --param and --params-file take them: true or false, an integer, a\n"
           "number, a string as it is, a list of numbers as [1, 2.5]. set exits 0 once\n"
           "the component took the value, 1 with the component's reason when it refuses\n"
           "it (out of bounds, not allowed, refused by the component), 2 for a value not\n"
           "of the parameter's type. Under --security, set needs the configure\n"
           "permission; list, get and dump any valid certificate.";
  // One text serves both commands, as down works from the state file that up leaves beside FILE.
  if (command == "up" || command == "down")
    return "\nFILE lists processes (name, command: [PROGRAM, ARG...], restart: always|\n"
           "on-failure|never, params: {NAME: VALUE} passed as --param NAME=VALUE).\n"
           "PIDs go to FILE.state, output to FILE.logs/NAME.log; the\n"
           "command runs as is, no shell. down: SIGTERM, then SIGKILL after --grace.\n"
           "up returns once they are started. up --watch stays and restarts them; at\n"
           "Ctrl-C or SIGTERM it ends those it started, as down does (--detach: they\n"
           "run on).";
  if (command == "apply")
    return "\nFILE lists connections (from: ADDR:PORT, to: ADDR:PORT, properties: {...}).\n"
           "One that exists between the same ports with the given properties is kept,\n"
           "one that does not is made; each action is one line (connect/keep/disconnect).\n"
           "components: ADDR: params: {NAME: VALUE} sets each parameter whose value\n"
           "differs, first (set/keep lines); a parameter the component lacks or a value\n"
           "not of its type is status 2, a value it refuses status 1.\n"
           "--watch prints only what it changes. An unreachable component ends the run\n"
           "with status 1 (with --watch it is retried); a bad file with status 2.";
  // A command without notes, such as disconnect, ends here; addCommonOptions() then shows kFooter
  // alone.
  return "";
}

// What the command line chose, filled in while it is parsed: the settings
// of every command (the parse callbacks write them) and the command to run.
struct Choices {
  // Written in layers: Cli::run() first puts the environment's naming service in, then the options
  // on the command line overwrite it, whether they stand before or after the command. execute()
  // reads it once, to make the Session.
  Session::Options session;
  // Set by the callback of the chosen command and called by execute(); its result is the exit
  // status. The closures refer to the options in this object and do not copy them, so the object
  // has to outlive the run, as the one in Cli::run() does.
  std::function<int(Session&)> command;
  ListCommand::Options listOptions;
  ShowCommand::Options showOptions;
  GraphCommand::Options graphOptions;
  ConnectCommand::Options connectOptions;
  // Numbers held here, outside the command's own Options, take the option's value first. The
  // callback copies it over only when the option was given, which keeps "not given" apart from a
  // real value: the 0 is not passed on as a rate.
  double connectRate = 0;
  DisconnectCommand::Options disconnectOptions;
  InjectCommand::Options injectOptions;
  std::size_t injectCount = 0;
  double injectRate = 0;
  EchoCommand::Options echoOptions;
  std::size_t echoCount = 0;
  double echoRate = 0;
  HzCommand::Options hzOptions;
  std::size_t hzReports = 0;
  BwCommand::Options bwOptions;
  DelayCommand::Options delayOptions;
  // Here 0 itself means that --reports was not given, because kAtLeastOne lets no 0 through.
  // addMonitors() tests for it, for this field and the next.
  std::size_t bwReports = 0;
  std::size_t delayReports = 0;
  RecordCommand::Options recordOptions;
  std::size_t recordCount = 0;
  double recordDuration = 0;
  ReplayCommand::Options replayOptions;
  ApplyCommand::Options applyOptions;
  // Shared by up and down; their callbacks set the action that tells them apart.
  ProcessCommand::Options processOptions;
  LifecycleCommand::Options lifecycleOptions;
  KeysCommand::Options keysOptions;
  ParamCommand::Options paramOptions;
  // A command that needs no ORB (keys); runs instead of `command`.
  std::function<int()> local;
  DashboardCommand::Options dashboardOptions;
  FoxgloveCommand::Options foxgloveOptions;
};

// The commands list, show and graph.
void addBrowsing(CLI::App& app, Choices& c) {
  // list
  CLI::App* list = app.add_subcommand("list", "The naming tree: contexts, components, their ports");
  // Not required: when PATH is missing CLI11 leaves the field alone, and it keeps the default from
  // ListCommand::Options.
  list->add_option("PATH", c.listOptions.path, "Context to start from (default: the root)");
  list->add_flag("-l,--long", c.listOptions.longFormat, "Add kind, state and type");
  list->add_flag("--prune", c.listOptions.prune,
                 "First unbind names whose object is certainly gone (see below)");
  // Without ignore_case the spelling has to match, so "json" passes and "JSON" is bad usage.
  // capture_default_str() copies the field's present value into the help, which leaves the Options
  // struct as the one place where the default is set.
  list->add_option("--format", c.listOptions.format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  // This runs during parsing and only stores what to do; the ListCommand is made later, when
  // execute() has a Session for it. Capturing c by reference holds after this function returns,
  // because c names the Choices object in Cli::run() and not a local one.
  list->callback([&] { c.command = [&](Session& s) { return ListCommand(c.listOptions).run(s); }; });

  // show
  CLI::App* show = app.add_subcommand("show", "A component's or a port's profile and connections");
  // With required() a missing ADDR is a usage error found while parsing, before a Session is made.
  show->add_option("ADDR", c.showOptions.address, "Component or ADDR:PORT")->required();
  show->add_option("--format", c.showOptions.format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  show->add_flag("--ior", c.showOptions.ior, "Print object references as IOR: strings");
  show->callback([&] { c.command = [&](Session& s) { return ShowCommand(c.showOptions).run(s); }; });

  // graph
  CLI::App* graph = app.add_subcommand("graph", "The live graph of components and connections, as DOT");
  graph->add_option("-o,--output", c.graphOptions.output, "Write FILE.svg, FILE.png or FILE.dot");
  graph->callback([&] { c.command = [&](Session& s) { return GraphCommand(c.graphOptions).run(s); }; });
}

// The command foxglove.
void addFoxglove(CLI::App& app, Choices& c) {
  CLI::App* foxglove =
      app.add_subcommand("foxglove", "Serve the system live to Foxglove over its WebSocket protocol");
  foxglove->add_option("--listen", c.foxgloveOptions.listen, "HOST:PORT to serve on")->capture_default_str();
  foxglove->add_option("--token", c.foxgloveOptions.token,
                       "Token to require (at least 16 characters; required off loopback, generated if not given)");
  // Both ends are allowed: a tenth of a second to one hour, in ms.
  foxglove->add_option("--period", c.foxgloveOptions.periodMs, "ms between looks at the naming service")
      ->check(CLI::Range(100L, 3600000L))
      ->capture_default_str();
  // ignore_case lets "Batch" pass, but check() only tests the text and does not rewrite it, so the
  // field receives the spelling the user typed. No default is captured for the help, because the
  // default depends on what the port serves.
  foxglove->add_option("--subscription", c.foxgloveOptions.subscription,
                       "Push subscription of a followed port: batch (default where the port "
                       "serves it, else new), new, flush or periodic")
      ->check(CLI::IsMember({"batch", "flush", "new", "periodic"}, CLI::ignore_case));
  foxglove->add_option("--allow-origin", c.foxgloveOptions.origins,
                       "Browser origin that may connect without a token (replaces the default list)")
      ->capture_default_str();
  foxglove->callback([&] { c.command = [&](Session& s) { return FoxgloveCommand(c.foxgloveOptions).run(s); }; });
}

// The command dashboard.
void addDashboard(CLI::App& app, Choices& c) {
  CLI::App* dashboard = app.add_subcommand("dashboard", "Serve a live web view of the system: graph, rates, health, plots");
  dashboard->add_option("--listen", c.dashboardOptions.listen, "HOST:PORT to serve on")->capture_default_str();
  dashboard->add_flag("--allow-control", c.dashboardOptions.allowControl,
                      "Let the page activate, deactivate, reset, connect and disconnect (takes a token)");
  dashboard->add_option("--token", c.dashboardOptions.token,
                        "Token requests must carry (default: generated when one is needed)");
  // The upper end is one minute, 60 * 1000 ms, and so lower than the hour that foxglove accepts
  // for its own --period.
  dashboard->add_option("--period", c.dashboardOptions.periodMs, "ms between looks at the system")
      ->check(CLI::Range(100L, 60L * 1000L))
      ->capture_default_str();
  dashboard->add_option("--record-dir", c.dashboardOptions.recordDir,
                        "Folder for the record button's MCAP files")
      ->capture_default_str();
  dashboard->add_option("--foxglove", c.dashboardOptions.foxglove,
                        "HOST:PORT of flowctl foxglove, the address the page gives for Foxglove")
      ->capture_default_str();
  dashboard->callback([&] { c.command = [&](Session& s) { return DashboardCommand(c.dashboardOptions).run(s); }; });
}

// The commands connect.
void addConnect(CLI::App& app, Choices& c) {
  // connect
  CLI::App* connect = app.add_subcommand("connect", "Connect two ports, or one port to a bare peer; prints the connection id");
  // Positionals are filled in the order they are added, so PORT takes the first bare argument and
  // PEER the second. PEER is not required, since --bare and the two reference options work with a
  // single port.
  connect->add_option("PORT", c.connectOptions.first, "ADDR:PORT")->required();
  connect->add_option("PEER", c.connectOptions.second, "The other ADDR:PORT");
  connect->add_option("--flow", c.connectOptions.flow, "push (default) or pull")
      ->check(CLI::IsMember({"push", "pull"}, CLI::ignore_case));
  connect->add_option("--subscription", c.connectOptions.subscription,
                      "Push subscription: flush (default), new or periodic")
      ->check(CLI::IsMember({"flush", "new", "periodic"}, CLI::ignore_case));
  // The pointer is kept so that the callback can ask whether --rate was given. The Option belongs
  // to the app and lives as long as it does.
  CLI::Option* connectRateOption =
      connect->add_option("--rate", c.connectRate, "Hz: push rate (periodic) or pull rate (pull)")
          ->check(kAboveZero);
  connect->add_option("--property", c.connectOptions.properties,
                      "key=value added to the connection (repeatable), e.g. "
                      "dataport.interface_type=CORBA_Any_Batch");
  CLI::Option* inportRef = connect->add_option(
      "--inport-ref", c.connectOptions.inportRef, "IOR of a bare RTC::InPortAny (InPortAnyBatch for batches) for an out-port to push into");
  CLI::Option* outportRef = connect->add_option(
      "--outport-ref", c.connectOptions.outportRef, "IOR of a bare RTC::OutPortAny for an in-port to pull from");
  CLI::Option* bare = connect->add_flag(
      "--bare", c.connectOptions.bare,
      "No peer: print the IOR the port publishes (last line), the id on standard error");
  // The three ways to do without a second port rule one another out, which takes three pairs: the
  // two references, and each of them with --bare. CLI11 applies excludes() in both directions, so
  // the order on the command line does not matter.
  inportRef->excludes(outportRef)->excludes(bare);
  outportRef->excludes(bare);
  connect->add_option("--name", c.connectOptions.name, "Name of the connection")
      ->capture_default_str();
  // The callback runs during parsing, when this function has long returned, so the local pointer
  // is captured by value; a plain [&] would leave it dangling.
  connect->callback([&c, connectRateOption] {
    // An Option tests true when it occurred on the command line. With "--rate 20"
    // connectOptions.rate becomes 20; without it the field keeps its initial value, and the 0 in
    // connectRate stays where it is.
    if (*connectRateOption) c.connectOptions.rate = c.connectRate;
    c.command = [&](Session& s) { return ConnectCommand(c.connectOptions).run(s); };
  });
}

// The commands disconnect.
void addDisconnect(CLI::App& app, Choices& c) {
  // disconnect
  CLI::App* disconnect = app.add_subcommand("disconnect", "End one connection of a port, or all");
  disconnect->add_option("PORT", c.disconnectOptions.address, "ADDR:PORT")->required();
  // Optional so that --all can take its place. The pointer is needed for excludes() below, which
  // makes giving both an ID and --all a usage error.
  CLI::Option* idOption = disconnect->add_option(
      "ID", c.disconnectOptions.id, "Connection id, or the ADDR:PORT of the peer");
  disconnect->add_flag("--all", c.disconnectOptions.all, "End every connection of the port")
      ->excludes(idOption);
  disconnect->callback(
      [&] { c.command = [&](Session& s) { return DisconnectCommand(c.disconnectOptions).run(s); }; });
}

// The commands inject.
void addInject(CLI::App& app, Choices& c) {
  // inject
  CLI::App* inject = app.add_subcommand("inject", "Push samples into an in-port");
  inject->add_option("PORT", c.injectOptions.address, "ADDR:PORT of a DataInPort")->required();
  // VALUE collects the bare arguments that remain, so it has to be added after PORT, which takes
  // the first one.
  inject->add_option("VALUE", c.injectOptions.values,
                     "DATA, \"SEC.NSEC DATA\", \"SEC,NSEC,DATA\" or JSON of the port's type; "
                     "stamped now unless timed");
  // The validator sees the text before CLI11 converts it to a number, so "--count 0" ends with the
  // reason from kAtLeastOne.
  CLI::Option* injectCountOption =
      inject->add_option("--count", c.injectCount, "Send N samples (repeating the VALUEs; "
                                                 "without VALUEs: 0, 1, 2, ...)")
          ->check(kAtLeastOne);
  CLI::Option* injectRateOption =
      inject->add_option("--rate", c.injectRate, "Samples per second (default: as fast as taken)")
          ->check(kAboveZero);
  inject->add_option("--from", c.injectOptions.from,
                     "Read samples from FILE, one per line ('-': standard input)");
  inject->callback([&c, injectCountOption, injectRateOption] {
    // Takes off the mark that markedArguments() put in front: "[1,2]" travelled through CLI11 as
    // the mark followed by "[1,2]" and is again what the user typed. Without this step the mark
    // would be part of the sample text that InjectCommand receives. Values without the mark stay
    // as they are.
    for (std::string& value : c.injectOptions.values)
      if (!value.empty() && value[0] == kWholeValue) value.erase(0, 1);
    // The two numbers are handed on only when given, so InjectCommand can tell a missing --count
    // from a chosen one; what it sends without VALUEs depends on that.
    if (*injectCountOption) c.injectOptions.count = c.injectCount;
    if (*injectRateOption) c.injectOptions.rate = c.injectRate;
    c.command = [&](Session& s) { return InjectCommand(c.injectOptions).run(s); };
  });
}

// The commands echo.
void addEcho(CLI::App& app, Choices& c) {
  // echo
  CLI::App* echo = app.add_subcommand("echo", "Print the samples an out-port delivers");
  echo->add_option("PORT", c.echoOptions.address, "ADDR:PORT of a DataOutPort")->required();
  CLI::Option* echoCountOption =
      echo->add_option("-n,--count", c.echoCount, "Stop after N samples")->check(kAtLeastOne);
  // Both options say when to stop, so they exclude each other and no rule is needed for which of
  // them wins.
  echo->add_flag("--once", c.echoOptions.once, "Stop after the first sample")->excludes(echoCountOption);
  echo->add_option("--format", c.echoOptions.format, "Output format")
      ->check(CLI::IsMember({"text", "json", "csv"}))
      ->capture_default_str();
  echo->add_flag("--pull", c.echoOptions.pull, "Pull with get() instead of being pushed to");
  echo->add_option("--subscription", c.echoOptions.subscription,
                   "Push subscription: batch (default where the port serves it, else new), "
                   "new, flush or periodic")
      ->check(CLI::IsMember({"batch", "flush", "new", "periodic"}, CLI::ignore_case));
  // The default of 10 stands only in this help text. Without --rate the callback leaves
  // echoOptions.rate at its initial value, so a changed default has to be changed in both places.
  CLI::Option* echoRateOption =
      echo->add_option("--rate", c.echoRate, "Pulls per second with --pull (default 10)")
          ->check(kAboveZero);
  // As in addConnect(), the Option pointers are captured by value because they are locals of a
  // function that has returned by the time this runs.
  echo->callback([&c, echoCountOption, echoRateOption] {
    if (*echoCountOption) c.echoOptions.count = c.echoCount;
    if (*echoRateOption) c.echoOptions.rate = c.echoRate;
    c.command = [&](Session& s) { return EchoCommand(c.echoOptions).run(s); };
  });
}

// The commands hz, bw and delay.
void addMonitors(CLI::App& app, Choices& c) {
  // hz
  CLI::App* hz = app.add_subcommand(
      "hz", "Measured delivery rate of an out-port, with min/max/std-dev of the intervals");
  hz->add_option("PORT", c.hzOptions.address, "ADDR:PORT of a DataOutPort")->required();
  // Bound straight to the command's Options, with no field of its own in Choices: the window has a
  // default that the help can show, so there is no "not given" case to carry.
  hz->add_option("--window", c.hzOptions.window, "Intervals the figures are taken over")
      ->check(kAtLeastOne)
      ->capture_default_str();
  CLI::Option* hzReportsOption =
      hz->add_option("--reports", c.hzReports, "Stop after N reports (default: at Ctrl-C)")
          ->check(kAtLeastOne);
  hz->add_option("--subscription", c.hzOptions.subscription,
                 "Push subscription: batch (default where the port serves it, else new), new, "
                 "flush or periodic")
      ->check(CLI::IsMember({"batch", "flush", "new", "periodic"}, CLI::ignore_case));
  hz->add_option("--format", c.hzOptions.format, "Output format")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  hz->callback([&c, hzReportsOption] {
    // Left out, --reports has no number to stand for it and the run goes on until Ctrl-C, so the
    // field is written only when the option occurred.
    if (*hzReportsOption) c.hzOptions.reports = c.hzReports;
    c.command = [&](Session& s) { return HzCommand(c.hzOptions).run(s); };
  });

  // bw and delay: figures over a window of samples, like hz
  struct Watcher {
    // The targets of the options are pointers, because bw and delay each have an Options type of
    // their own and the loop below has to reach the matching fields in both.
    CLI::App* app;
    std::string* address;
    std::size_t* window;
    std::size_t* reports;
    std::string* subscription;
    std::string* format;
  };
  // Entries of a braced list are evaluated from left to right, so bw joins the app before delay.
  // The pointers lead into c, and CLI11 binds to what they point at, so the array may go when this
  // function returns.
  const Watcher watchers[] = {
      {app.add_subcommand("bw", "Bytes per second an out-port delivers (CDR size of each sample)"),
       &c.bwOptions.address, &c.bwOptions.window, &c.bwReports, &c.bwOptions.subscription,
       &c.bwOptions.format},
      {app.add_subcommand("delay", "Age of an out-port's samples on arrival, from their time stamp tm"),
       &c.delayOptions.address, &c.delayOptions.window, &c.delayReports, &c.delayOptions.subscription,
       &c.delayOptions.format}};
  // An option added in this loop appears in bw and delay alike. One that only one of them takes
  // belongs outside the loop.
  for (const Watcher& w : watchers) {
    w.app->add_option("PORT", *w.address, "ADDR:PORT of a DataOutPort")->required();
    w.app->add_option("--window", *w.window, "Samples the figures are taken over")
        ->check(kAtLeastOne)
        ->capture_default_str();
    w.app->add_option("--reports", *w.reports, "Stop after N reports (default: at Ctrl-C)")
        ->check(kAtLeastOne);
    w.app->add_option("--subscription", *w.subscription,
                      "Push subscription: batch (default where the port serves it, else new), "
                      "new, flush or periodic")
        ->check(CLI::IsMember({"batch", "flush", "new", "periodic"}, CLI::ignore_case));
    w.app->add_option("--format", *w.format, "Output format")
        ->check(CLI::IsMember({"text", "json"}))
        ->capture_default_str();
  }
  // The callbacks name different command classes and so cannot be set in the loop. The indices
  // follow the order of the array: 0 is bw and 1 is delay.
  watchers[0].app->callback([&] {
    // The loop keeps no Option pointer to ask, so the number itself decides. "--reports 5" copies
    // 5 over; with no --reports it is still 0 and the field in bwOptions keeps its initial value.
    if (c.bwReports > 0) c.bwOptions.reports = c.bwReports;
    c.command = [&](Session& s) { return BwCommand(c.bwOptions).run(s); };
  });
  watchers[1].app->callback([&] {
    if (c.delayReports > 0) c.delayOptions.reports = c.delayReports;
    c.command = [&](Session& s) { return DelayCommand(c.delayOptions).run(s); };
  });
}

// The commands record and replay.
void addRecording(CLI::App& app, Choices& c) {
  // record, replay
  CLI::App* record = app.add_subcommand("record", "Write what out-ports deliver to a file, with its timing");
  // FILE has to be added before PORT: "record run.mcap A.rtc:out B.rtc:out" then gives the first
  // argument to the file and the other two to the addresses.
  record->add_option("FILE", c.recordOptions.file, "File to write (JSON Lines, or MCAP for FILE.mcap)")
      ->required();
  record->add_option("PORT", c.recordOptions.addresses, "ADDR:PORT of a DataOutPort (one or more)")
      ->required();
  CLI::Option* recordCountOption =
      record->add_option("-n,--count", c.recordCount, "Stop after N samples in all")
          ->check(kAtLeastOne);
  // Nothing excludes this from being used with --count; both limits are then handed to
  // RecordCommand.
  CLI::Option* recordDurationOption =
      record->add_option("--duration", c.recordDuration, "Stop after S seconds")
          ->check(kAboveZero);
  record->add_option("--subscription", c.recordOptions.subscription,
                     "Push subscription: batch (default where the port serves it, else flush), "
                     "flush, new or periodic")
      ->check(CLI::IsMember({"batch", "flush", "new", "periodic"}, CLI::ignore_case));
  // No default is captured, because it depends on the ending of FILE and is not known while the
  // options are being set up.
  record->add_option("--format", c.recordOptions.format,
                     "File format: jsonl or mcap (default: mcap for FILE.mcap, else jsonl)")
      ->check(CLI::IsMember({"jsonl", "mcap"}));
  record->add_option("--compression", c.recordOptions.compression, "MCAP chunk compression")
      ->check(CLI::IsMember({"zstd", "lz4", "none"}))
      ->capture_default_str();
  record->callback([&c, recordCountOption, recordDurationOption] {
    // Each limit is passed on only if its option occurred, so a 0 in Choices does not reach
    // RecordCommand as a limit of no samples or no time.
    if (*recordCountOption) c.recordOptions.count = c.recordCount;
    if (*recordDurationOption) c.recordOptions.duration = c.recordDuration;
    c.command = [&](Session& s) { return RecordCommand(c.recordOptions).run(s); };
  });

  CLI::App* replay = app.add_subcommand("replay", "Send a recorded file into in-ports at its pacing");
  replay->add_option("FILE", c.replayOptions.file, "File that record wrote (JSON Lines or MCAP)")
      ->required();
  // Not required, as the file itself can name the in-ports. When ports are given, their order has
  // to be that of the recorded ports.
  replay->add_option("PORT", c.replayOptions.targets,
                     "ADDR:PORT of a DataInPort for each recorded port, in order "
                     "(default: the in-ports the recorded ports fed)");
  // Bound directly because it has a default to show. It divides the recorded spacing: at 2 a gap
  // of 100 ms becomes 50 ms, at 0.5 it becomes 200 ms. kAboveZero keeps 0 out, which would leave
  // that division without a meaning.
  replay->add_option("--rate", c.replayOptions.rate, "Speed-up of the recorded pacing (2: twice as fast)")
      ->check(kAboveZero)
      ->capture_default_str();
  replay->callback([&] { c.command = [&](Session& s) { return ReplayCommand(c.replayOptions).run(s); }; });
}

// The commands apply, up and down.
void addSystemFiles(CLI::App& app, Choices& c) {
  // apply
  CLI::App* apply = app.add_subcommand("apply", "Make the running parameters and connections match a system file");
  apply->add_option("FILE", c.applyOptions.file, "System file (YAML)")->required();
  apply->add_flag("--prune", c.applyOptions.prune,
                  "End connections between the file's components that it does not name");
  apply->add_flag("--dry-run", c.applyOptions.dryRun, "Print the plan, change nothing");
  apply->add_flag("--watch", c.applyOptions.watch, "Keep reconciling until Ctrl-C");
  // The ends are 10 ms and one hour, both allowed. A value outside is refused while parsing,
  // whether or not --watch is given.
  apply->add_option("--interval", c.applyOptions.intervalMs, "ms between passes with --watch")
      ->check(CLI::Range(10L, 3600L * 1000L))
      ->capture_default_str();
  apply->callback([&] { c.command = [&](Session& s) { return ApplyCommand(c.applyOptions).run(s); }; });

  // up, down
  CLI::App* up = app.add_subcommand("up", "Start the processes a system file names");
  // up and down bind FILE and --grace to the same fields. That works because one run takes one
  // command and CLI11 writes only to the options that were given.
  up->add_option("FILE", c.processOptions.file, "System file (YAML)")->required();
  up->add_flag("--watch", c.processOptions.watch,
               "Stay, restarting them as their restart policy says; Ctrl-C ends them");
  up->add_flag("--detach", c.processOptions.detach,
               "With --watch: leave the processes running when it ends");
  // Here 0 is within the range, unlike for --interval and --timeout, which start above it.
  up->add_option("--grace", c.processOptions.graceMs, "ms from SIGTERM to SIGKILL at Ctrl-C")
      ->check(CLI::Range(0L, 3600L * 1000L))
      ->capture_default_str();
  up->callback([&] {
    c.processOptions.action = ProcessCommand::Action::Up;
    // The Session goes unnamed because ProcessCommand::run() takes none. The parameter is there
    // for the signature that Choices::command has for all commands stored in it.
    c.command = [&](Session&) { return ProcessCommand(c.processOptions).run(); };
  });
  CLI::App* down = app.add_subcommand("down", "Stop the processes that up started");
  down->add_option("FILE", c.processOptions.file, "System file (YAML)")->required();
  down->add_option("--grace", c.processOptions.graceMs, "ms from SIGTERM to SIGKILL")
      ->check(CLI::Range(0L, 3600L * 1000L))
      ->capture_default_str();
  down->callback([&] {
    // The action is set in the callback and not while the tree is built; otherwise down, which is
    // added last, would overwrite the action of up in the shared options.
    c.processOptions.action = ProcessCommand::Action::Down;
    c.command = [&](Session&) { return ProcessCommand(c.processOptions).run(); };
  });
}

// The commands activate, deactivate, reset and exit.
void addLifecycle(CLI::App& app, Choices& c) {
  // activate, deactivate, reset, exit
  const std::pair<LifecycleCommand::Action, const char*> lifecycle[] = {
      {LifecycleCommand::Action::Activate, "Activate a component in its execution context"},
      {LifecycleCommand::Action::Deactivate, "Deactivate a component in its execution context"},
      {LifecycleCommand::Action::Reset, "Reset a component out of its error state"},
      {LifecycleCommand::Action::Exit, "Ask a component to end (its process exits)"}};
  for (const auto& [action, description] : lifecycle) {
    // The name typed on the command line comes from LifecycleCommand, so it is not spelled out a
    // second time in the table above.
    CLI::App* sub = app.add_subcommand(LifecycleCommand::nameOf(action), description);
    sub->add_option("ADDR", c.lifecycleOptions.address, "Component")->required();
    // The callback needs a copy: the array is gone when it runs, and C++17 does not let a lambda
    // capture a structured binding.
    const LifecycleCommand::Action chosen = action;
    sub->callback([&, chosen] {
      // The four commands share lifecycleOptions, and only the callback of the one that was typed
      // runs, so this is where the action is settled.
      c.lifecycleOptions.action = chosen;
      c.command = [&](Session& s) { return LifecycleCommand(c.lifecycleOptions).run(s); };
    });
  }
}

// The commands param list, get, set and dump.
void addParam(CLI::App& app, Choices& c) {
  CLI::App* param = app.add_subcommand("param", "A component's parameters: list, get, set, dump");
  // Exactly one of the inner commands has to follow; "param" by itself is a usage error.
  param->require_subcommand(1, 1);
  struct Sub {
    // One row for each inner command. The loop below reads the action to decide which arguments a
    // command takes, so a new row needs a look at those conditions too.
    ParamCommand::Action action;
    const char* name;
    const char* description;
  };
  const Sub subs[] = {
      {ParamCommand::Action::List, "list", "Every parameter: name, type, value, default, bounds, description"},
      {ParamCommand::Action::Get, "get", "One parameter's value"},
      {ParamCommand::Action::Set, "set", "Set a parameter (the component may refuse, saying why)"},
      {ParamCommand::Action::Dump, "dump", "The values as YAML that --params-file reads back"}};
  for (const Sub& s : subs) {
    CLI::App* sub = param->add_subcommand(s.name, s.description);
    // An option the inner command does not know is passed up to param, which gets --naming,
    // --timeout and the others from addCommonOptions(). That is how "param get ADDR NAME --timeout
    // 500" works, as addCommonOptions() goes through the top-level commands only.
    sub->fallthrough();
    sub->add_option("ADDR", c.paramOptions.address, "Component")->required();
    // The order of these blocks is the order of the arguments: list and dump take ADDR, get takes
    // ADDR NAME, and set takes ADDR NAME VALUE.
    if (s.action == ParamCommand::Action::Get || s.action == ParamCommand::Action::Set)
      sub->add_option("NAME", c.paramOptions.name, "Parameter")->required();
    if (s.action == ParamCommand::Action::Set)
      sub->add_option("VALUE", c.paramOptions.value, "New value: true/false, a number, text, [1, 2.5]")
          ->required();
    // Only list and get offer a choice of format; dump always gives YAML, and for set the option
    // is unknown.
    if (s.action == ParamCommand::Action::List || s.action == ParamCommand::Action::Get)
      sub->add_option("--format", c.paramOptions.format, "Output format")
          ->check(CLI::IsMember({"text", "json"}))
          ->capture_default_str();
    // The table ends with this function, but the callback runs later, so the action is copied out
    // of the row.
    const ParamCommand::Action chosen = s.action;
    sub->callback([&c, chosen] {
      c.paramOptions.action = chosen;
      std::string& value = c.paramOptions.value;
      // markedArguments() marks bracketed arguments after param as well. "param set A.rtc gains
      // [1,2.5]" therefore arrives with the mark in front of the list, and it has to go before
      // ParamCommand reads the value.
      if (!value.empty() && value[0] == kWholeValue) value.erase(0, 1);
      c.command = [&c](Session& session) { return ParamCommand(c.paramOptions).run(session); };
    });
  }
}

// The commands keys init and keys issue.
void addKeys(CLI::App& app, Choices& c) {
  CLI::App* keys = app.add_subcommand("keys", "Make a keystore and the identities it certifies (TLS)");
  // As with param, one inner command has to follow. Each of the three fills the same keysOptions
  // and sets its own action.
  keys->require_subcommand(1, 1);
  CLI::App* init = keys->add_subcommand("init", "Make a keystore: a certificate authority in DIR");
  init->add_option("DIR", c.keysOptions.dir, "Keystore directory (made with mode 0700)")->required();
  init->add_option("--days", c.keysOptions.days, "Validity of the authority (default 3650)")
      ->check(CLI::Range(1, 36500));
  init->callback([&] {
    c.keysOptions.action = KeysCommand::Action::Init;
    // Stored in local and not in command: execute() looks at local first and returns from there,
    // so a keystore can be made without a Session and without a naming service.
    c.local = [&] { return KeysCommand(c.keysOptions).run(); };
  });
  CLI::App* issue = keys->add_subcommand("issue", "Issue an identity: a key and a certificate signed by DIR's authority");
  issue->add_option("DIR", c.keysOptions.dir, "Keystore directory")->required();
  issue->add_option("NAME", c.keysOptions.name, "Identity (the certificate's common name)")->required();
  // Required, so an identity is not issued until its permissions have been spelled out.
  issue->add_option("--allow", c.keysOptions.allow,
                    "Permissions: comma-separated data, connect, lifecycle, serve, configure, or all")
      ->required();
  issue->add_option("--days", c.keysOptions.days, "Validity (default 365)")->check(CLI::Range(1, 36500));
  // For tests of refusal only: a certificate whose validity ended yesterday.
  issue->add_flag("--expired", c.keysOptions.expired)->group("");
  issue->callback([&] {
    c.keysOptions.action = KeysCommand::Action::Issue;
    c.local = [&] { return KeysCommand(c.keysOptions).run(); };
  });
  CLI::App* list = keys->add_subcommand("list", "The identities of a keystore: permissions, expiry, issuer");
  list->add_option("DIR", c.keysOptions.dir, "Keystore directory")->required();
  list->callback([&] {
    c.keysOptions.action = KeysCommand::Action::List;
    c.local = [&] { return KeysCommand(c.keysOptions).run(); };
  });
}

// The options every command takes, and its help footer.
void addCommonOptions(CLI::App& app, Choices& c) {
  // An empty filter yields all the subcommands that were added, while the call without an
  // argument, as in parse(), yields those found on the command line. This loop runs before parsing
  // and needs the first kind.
  for (CLI::App* sub : app.get_subcommands({})) {
    // An option the command lacks goes up to the app. --endpoint depends on this, as it is not
    // repeated below: "echo ADDR:out --endpoint E" reaches the app's own option.
    sub->fallthrough();  // --naming and --timeout also after the command
    // Listed in each command's --help too; they set the same settings.
    sub->add_option("--naming", c.session.naming, "Naming service, HOST[:PORT] (else $TAVRIN_NAMING)");
    // CLI11 writes to a variable only when its option occurs. In "flowctl --timeout 500 list" the
    // 500 therefore stays, although list has an unused --timeout bound to the same field.
    sub->add_option("--timeout", c.session.timeoutMs,
                    "Limit in ms on connecting and on each remote call")
        ->check(CLI::Range(1L, 3600L * 1000L));
    sub->add_option("--security", c.session.security, "Keystore directory: TLS to secure components");
    sub->add_option("--identity", c.session.identity, "Identity in the keystore the tool acts as");
    // The name is the key to the notes, so the commands must have been added before this function
    // runs. The notes come before the common footer, with an empty line between them.
    const std::string notes = notesFor(sub->get_name());
    sub->footer(notes.empty() ? std::string(kFooter) : notes + "\n" + kFooter);
  }
}

// CLI11 would only say that a command is required; this names the one
// given when it is none of ours. False after that one line.
bool commandIsKnown(CLI::App& app, int argc, char** argv) {
  // Looks for the first argument that is neither an option nor the value of one, and judges that
  // one alone; what follows it belongs to the command.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // These options take a separate value, which must not be mistaken for the command: in
    // "--timeout 500 list" the 500 is stepped over and list is checked. The form "--timeout=500"
    // is a single argument and is passed by the test for '-' below. A new option of the app that
    // takes a value has to be added here.
    if (arg == "--naming" || arg == "--timeout" || arg == "--endpoint" || arg == "--security" ||
        arg == "--identity") {
      ++i;
      continue;
    }
    // Other options are stepped over without their own check, since unknownOption() deals with
    // them after parsing.
    if (arg.empty() || arg[0] == '-') continue;
    bool known = false;
    for (CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == arg;
    if (!known) {
      fail("unknown command '" + arg + "' (see 'flowctl --help')");
      return false;
    }
    // The command is known, and later bare arguments are addresses or values that must not be
    // compared with command names.
    break;
  }
  // Also reached when no command was given; parse() then reports that, or prints the help that was
  // asked for.
  return true;
}

// The arguments as CLI11 is to see them (see kWholeValue).
std::vector<std::string> markedArguments(int argc, char** argv) {
  // CLI11 splits a positional "[a,b]" into a list; a VALUE of inject may
  // be a JSON array, which must arrive whole. Such VALUEs go in behind a
  // mark that keeps them whole and that the command takes off again.
  std::vector<std::string> args(argv, argv + argc);
  // Until inject or param has been seen nothing is marked, because only their callbacks take the
  // mark off again.
  bool afterInject = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Options whose next argument is their value. A value in brackets, such as a file named "[a]"
    // after --from, must stay unmarked, since the callbacks clean only VALUEs.
    static const std::vector<std::string> withValue{"--naming", "--timeout",  "--endpoint",
                                                    "--count",  "--rate",     "--from",
                                                    "--security", "--identity"};
    const std::string& arg = args[i];
    if (arg == "inject" || arg == "param") afterInject = true;
    // Starting at index 1 makes args[i - 1] valid on the first pass, where it is the program's
    // name.
    const bool optionValue =
        std::find(withValue.begin(), withValue.end(), args[i - 1]) != withValue.end();
    // The size test comes before front() and back(), which are undefined for an empty string. In
    // "inject A.rtc:in [1,2] 7" only [1,2] gets the mark.
    if (afterInject && !optionValue && arg.size() >= 2 && arg.front() == '[' && arg.back() == ']')
      args[i] = std::string(1, kWholeValue) + arg;
  }
  // The number and order of the arguments are unchanged, with the program's name still first, as
  // parse() expects.
  return args;
}

// CLI11 names an option it does not know among "arguments not expected";
// this names the first one and the option it is closest to, of the
// command given (and the options every command takes). "" when every
// option is known.
std::string unknownOption(CLI::App& app, const std::vector<std::string>& args) {
  // Collects the long options valid for this command line: those of the app, of the command found,
  // and of its inner command, if there is one. Options of other commands are left out, so they are
  // reported as unknown and are not suggested.
  std::vector<std::string> names;
  auto addNames = [&names](const CLI::App* from) {
    // get_lnames() gives the names without dashes, so they are put back to compare with the
    // arguments as typed.
    for (const CLI::Option* option : from->get_options())
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  };
  addNames(&app);
  // Without a filter these are the commands CLI11 had recognised by the time parsing failed.
  for (const CLI::App* sub : app.get_subcommands()) {
    addNames(sub);
    for (const CLI::App* inner : sub->get_subcommands()) addNames(inner);
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    // After a bare "--" the arguments are positionals, even when they begin with dashes.
    if (args[i] == "--") break;
    if (args[i].rfind("--", 0) != 0) continue;
    // Cuts a value off: "--rte=5" is looked up as "--rte". Without '=' find() gives npos and
    // substr() keeps the whole argument.
    const std::string name = args[i].substr(0, args[i].find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    // The suggestion is left out when among() returns nothing.
    const std::string closest = ClosestMatch::among(name, names);
    return "unknown option '" + name + "'" +
           (closest.empty() ? std::string() : " (did you mean " + closest + "?)");
  }
  return "";
}

// Parses the marked arguments; the exit status when the run ends here
// (--help, or a usage error after its one line), nothing otherwise.
std::optional<int> parse(CLI::App& app, std::vector<std::string>& args) {
  // The pointers lead into the strings of args, so args must not change or go away while CLI11
  // reads them. Cli::run() owns the vector, and it is still needed below for unknownOption().
  std::vector<char*> marked;
  for (std::string& arg : args) marked.push_back(arg.data());
  try {
    app.parse(static_cast<int>(marked.size()), marked.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing too, with the code for success. They must be
    // sorted out first, or a request for help would end as a usage error.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e);  // --help: the help text on standard output
      return 0;
    }
    std::string hint = "flowctl --help";
    // Points to the help of the command when one was recognised: "flowctl echo" without its PORT
    // gives "flowctl echo --help", while a missing command keeps the general hint.
    for (CLI::App* sub : app.get_subcommands()) hint = "flowctl " + sub->get_name() + " --help";
    std::string message = e.what();
    // Compares with CLI11's own wording; should that differ, its message is simply shown as it is.
    if (message == "A subcommand is required") message = "no command given";
    // An unknown option takes the place of any other message, as it can be the cause of what CLI11
    // complains about. The empty string means that no option was unknown, and the message stays.
    if (const std::string unknown = unknownOption(app, args); !unknown.empty()) message = unknown;
    fail(message + " (see '" + hint + "')");
    return ToolError::kUsage;
  }
  // Nothing printed and nothing wrong: by now the callback has stored the command, and the run can
  // go on.
  return std::nullopt;
}

// Why a TLS handshake failed, when one did and the message does not say so
// yet (a naming service that "does not answer" may have refused us).
std::string tlsReason() {
  // Empty when no handshake failed, and then nothing is added to the message.
  const std::string failure = RTC::SecureTransport::takeHandshakeFailure();
  return failure.empty() ? std::string() : " (TLS: " + failure + ")";
}

// Runs the chosen command; every failure becomes one line and a status.
int execute(Choices& c) {
  try {
    // Has to come before the Session, which these commands do without. An exception from them is
    // handled below like any other.
    if (c.local) return c.local();
    // Made inside the try block, so a failure to set it up is also turned into one line and a
    // status.
    Session s(c.session);
    return c.command(s);
  } catch (const ToolError& e) {
    // A ToolError brings its own status, so it returns here; the other handlers go on to the
    // common status at the end.
    fail(e.what() + tlsReason());
    return e.status();
  } catch (const CORBA::SystemException& e) {
    // SystemException derives from CORBA::Exception, so its handler has to stand first or it would
    // not be reached.
    fail(std::string("unexpected ") + e._name() + " from the ORB");
  } catch (const CORBA::Exception& e) {
    fail(std::string("unexpected CORBA exception ") + e._name());
  } catch (const std::exception& e) {
    fail(e.what() + tlsReason());
  } catch (...) {
    // The last resort, so that an exception of some other type does not end the process without a
    // line and a status.
    fail("unexpected error");
  }
  return ToolError::kFailed;
}

}  // namespace

// The order of the steps matters: the tree of commands must be complete before the shared options
// are added and the command name is checked, and the arguments are marked before CLI11 sees them.
// Each step can end the run with its status; only a clean parse reaches execute().
int Cli::run(int argc, char** argv) {
  // Declared before the app, and so destroyed after it: the options and callbacks in the app refer
  // to its fields.
  Choices c;
  // A closed pipe shows up as a failed write, which the commands handle.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Finds components, shows their ports and wires them together.", "flowctl"};
  app.footer(kFooter);
  // One command, no fewer and no more. The callbacks and execute() rely on it, since a single
  // closure is expected in Choices.
  app.require_subcommand(1, 1);

  // The environment names the naming service when --naming does not.
  if (const char* naming = std::getenv("TAVRIN_NAMING"); naming != nullptr && *naming != '\0')
    c.session.naming = naming;
  app.set_version_flag("--version", std::string("flowctl ") + TAVRIN_VERSION);
  app.add_option("--naming", c.session.naming, "Naming service, HOST[:PORT] (else $TAVRIN_NAMING)")
      ->capture_default_str();
  app.add_option("--timeout", c.session.timeoutMs,
                 "Limit in ms on connecting and on each remote call")
      ->capture_default_str()
      ->check(CLI::Range(1L, 3600L * 1000L));
  // Only the app has this option; commands reach it by the fallthrough set in addCommonOptions().
  app.add_option("--endpoint", c.session.endpoint,
                 "ORB endpoint of the tool's own in-port (echo, hz)")
      ->capture_default_str();
  app.add_option("--security", c.session.security,
                 "Keystore directory: talk TLS to secure components (see keys)");
  app.add_option("--identity", c.session.identity,
                 "Identity in the keystore the tool acts as (none: no certificate)");

  // The functions share one signature so that they can stand in this list. A new group of commands
  // needs only to be added here to get the shared options, the footer and the check of its names.
  for (auto add : {addBrowsing, addConnect, addDisconnect, addInject, addEcho, addMonitors,
                   addRecording, addSystemFiles, addLifecycle, addDashboard, addFoxglove, addKeys, addParam})
    add(app, c);
  // Comes after the loop because it goes through the commands that exist at this moment; one added
  // later would lack the shared options.
  addCommonOptions(app, c);
  // Looks at argv as the user typed it, so the message quotes the argument without any mark.
  if (!commandIsKnown(app, argc, argv)) return ToolError::kUsage;
  // Kept in a local that lives through parse(), which hands CLI11 pointers into these strings.
  std::vector<std::string> args = markedArguments(argc, argv);
  // The test asks whether there is a status, not whether it is zero, so the 0 that follows --help
  // ends the run here as well.
  if (const std::optional<int> status = parse(app, args)) return *status;
  return execute(c);
}

}  // namespace flowctl
