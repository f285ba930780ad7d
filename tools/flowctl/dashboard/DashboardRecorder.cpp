/*
 * Records the samples of chosen out-ports into one MCAP file until told to stop. start() opens the
 * file, connects a local in-port to each out-port and starts a thread that drains their sinks into
 * the file; finish(), shared by stop() and the destructor, takes this down in the opposite
 * direction. A port has the same index in the handles, the in-ports and the file's list. m_mutex
 * guards only the file name and port list that status() reads, so callers must not run start() and
 * stop() at the same time; DashboardControl calls both under the session's lock.
 */
#include "tools/flowctl/dashboard/DashboardRecorder.h"

#include <ctime>

#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/client/LocalInPort.h"
#include "tools/flowctl/client/PeerDirectory.h"
#include "tools/flowctl/client/PortConnection.h"
#include "tools/flowctl/commands/RecordCommand.h"
#include "tools/flowctl/recording/McapRecording.h"
#include "tools/flowctl/values/DynamicCodec.h"
#include "tools/flowctl/values/SampleText.h"

namespace flowctl {

namespace {

// "tavrin-20270102-204501.mcap", in local time, as a person looks for it.
std::string fileName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "tavrin-%Y%m%d-%H%M%S.mcap", &local);
  return text;
}

}  // namespace

DashboardRecorder::DashboardRecorder(std::string folder) : m_folder(std::move(folder)) {}

DashboardRecorder::~DashboardRecorder() {
  try {
    // A std::thread destroyed while joinable ends the program, so the thread must be joined here
    // if nobody called stop().
    if (m_running || m_thread.joinable()) finish();
  } catch (const ToolError&) {
    // The page is gone; the file has what it could take.
  }
}

std::string DashboardRecorder::start(Session& session, const std::vector<std::string>& ports) {
  // The thread stays joinable after a write failure has ended its loop, so a failed recording
  // still counts as under way until stop() collects it and reports why.
  if (m_thread.joinable()) throw ToolError::failed("a recording is under way: " + m_file);
  if (ports.empty()) throw ToolError::failed("there is no out-port to record");
  PeerDirectory directory(session);
  std::vector<PortHandle> handles;
  std::vector<RecordFormat::Port> recorded;
  for (const std::string& address : ports) {
    PortHandle port = session.port(Address::parse(address));
    if (!port.isOutPort()) throw ToolError::failed(address + " is not a DataOutPort");
    CORBA::TypeCode_var type = DynamicCodec::portType(port.profile->properties);
    // A port that tells no type is taken as TimedLong. The _var releases what it holds, so it
    // needs a reference of its own to the constant.
    if (CORBA::is_nil(type)) type = CORBA::TypeCode::_duplicate(RTC::_tc_TimedLong);
    RecordFormat::Port r;
    r.address = address;
    r.type = DynamicCodec::typeName(type.in());
    // _retn() gives the reference away and leaves `type` nil, so the name has to be read before
    // this.
    r.typecode = type._retn();
    r.connectedTo = RecordCommand::inPortsFedBy(directory, port);
    recorded.push_back(r);
    handles.push_back(port);
  }
  // Without the "." an empty folder would give "/tavrin-...", a file in the root directory.
  std::string file = (m_folder.empty() ? std::string(".") : m_folder) + "/" + fileName();
  McapWriter::Options options;
  options.library = McapRecording::library();
  // Built before the connections, so that if this throws no port has been connected yet.
  auto recording = std::make_unique<McapRecording>(file, recorded, options);
  std::vector<std::unique_ptr<LocalInPort>> locals;
  std::vector<std::unique_ptr<PortConnection>> connections;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    locals.push_back(std::make_unique<LocalInPort>(session));
    // The sink learns the type before the connection exists, as samples may arrive as soon as it
    // does.
    locals.back()->sink().expect(recorded[i].typecode.in());
    connections.push_back(std::make_unique<PortConnection>(
        session, handles[i], "flowctl-dashboard-record",
        std::vector<RTC::PortService_ptr>{handles[i].ref.in()},
        locals.back()->observerProperties("", handles[i], "flush")));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file = file;
    m_ports = ports;
  }
  // The steps above that can refuse worked on locals, so a refused start leaves these members
  // untouched.
  m_recording = std::move(recording);
  m_locals = std::move(locals);
  m_connections = std::move(connections);
  m_samples = 0;
  m_failure.clear();
  // Arrivals are stamped on the steady clock but the file takes wall time, so both are read here
  // as one common origin.
  m_startSteady = std::chrono::steady_clock::now();
  m_startWallNs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  // Each port's samples rendered as `echo --format json` prints them.
  m_running = true;
  // The thread outlives this call, so it gets its own copy of `recorded`; the session is only
  // pointed to and must outlive the thread. m_running is set first, or the loop could end at once.
  m_thread = std::thread([this, session = &session, recorded] {
    const DynamicCodec codec(session->orb());
    std::vector<std::unique_ptr<SampleText>> texts;
    for (const auto& r : recorded)
      texts.push_back(std::make_unique<SampleText>(codec, r.typecode.in(), SampleCodec::Format::Json));
    // One pass over the sinks; `wait` for the first port only when the
    // pass before found nothing.
    auto pass = [&](bool wait) {
      bool any = false;
      for (std::size_t i = 0; i < m_locals.size(); ++i) {
        // Only the first sink is waited on, so when idle a sample on another port, or the end of
        // m_running, is noticed after about 20 ms.
        const auto limit = std::chrono::milliseconds(wait && !any && i == 0 ? 20 : 0);
        for (const SampleSink::Arrival& a : m_locals[i]->sink().take(limit)) {
          const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(a.at - m_startSteady).count();
          // An arrival 1.5 s after the start is written at m_startWallNs + 1500000000. One from
          // just before it has a negative `since`; the unsigned sum wraps round to the right
          // earlier time.
          m_recording->write(i, m_startWallNs + static_cast<std::uint64_t>(since),
                             nlohmann::ordered_json::parse(texts[i]->line(a.sample)));
          ++m_samples;
          any = true;
        }
      }
      return any;
    };
    try {
      bool busy = false;
      while (m_running) busy = pass(!busy);
      // What came before the connections ended.
      pass(false);
    } catch (const ToolError& e) {
      // Needs no lock: finish() reads it only after joining this thread.
      m_failure = e.what();
    }
  });
  return "recording " + std::to_string(ports.size()) + (ports.size() == 1 ? " port" : " ports") + " to " + file;
}

std::string DashboardRecorder::finish() {
  // The connections end first, so that nothing more comes; what came is
  // written before the file is closed.
  for (auto& connection : m_connections) {
    try {
      connection->disconnect();
    } catch (const ToolError&) {
      connection->release();  // the port is gone; so is the connection
    }
  }
  m_running = false;
  // The thread uses the in-ports and the file without a lock, so they may be touched only once it
  // has ended.
  if (m_thread.joinable()) m_thread.join();
  m_connections.clear();
  m_locals.clear();
  std::string file;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    file = m_file;
    // An empty name is what makes status() answer null again.
    m_file.clear();
    m_ports.clear();
  }
  // Moved out first, so that m_recording is empty even if close() throws.
  std::unique_ptr<McapRecording> recording = std::move(m_recording);
  if (recording) recording->close();
  // Checked last, so that the file is closed and the members are reset even when writing had
  // failed.
  if (!m_failure.empty()) throw ToolError::failed("the recording to " + file + " stopped: " + m_failure);
  return "recorded " + std::to_string(m_samples.load()) + " samples to " + file;
}

std::string DashboardRecorder::stop() {
  if (!m_thread.joinable()) throw ToolError::failed("no recording is under way");
  return finish();
}

nlohmann::json DashboardRecorder::status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file.empty()) return nullptr;
  // The writing thread may still be counting, so the number is a momentary one.
  return {{"file", m_file}, {"ports", m_ports}, {"samples", m_samples.load()}};
}

}  // namespace flowctl
