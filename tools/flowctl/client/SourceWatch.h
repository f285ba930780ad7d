#ifndef TAVRIN_TOOLS_FLOWCTL_SOURCEWATCH_H
#define TAVRIN_TOOLS_FLOWCTL_SOURCEWATCH_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <omniORB4/CORBA.h>
#include <omniORB4/minorCode.h>
#include <RTC.hh>

#include "tools/flowctl/client/PortHandle.h"
#include "tools/flowctl/client/Session.h"

namespace flowctl {

// Keeps an eye on the port that feeds a long-running command (echo, hz):
// a source that dies or ends the connection sends nothing more, which
// looks just like a quiet one. Every `period` a thread of its own asks the
// port for its connections; a call that fails (the process is gone, or it
// did not answer within the session's --timeout), or a list that no longer
// has the connection, ends the watch with one line saying what happened.
//
// Header-only: it is small, and the tool's library is listed by source.
//
// Threads: construct, gone() and stop() on the main thread; the checks run
// on the watch's own thread, which uses only its own copy of the port's
// reference (the ORB takes calls from any thread).
class SourceWatch {
 public:
  SourceWatch(const Session& session, const PortHandle& port, std::string connectionId,
              std::chrono::milliseconds period = std::chrono::milliseconds(500))
      : m_timeoutMs(session.options().timeoutMs),
        m_port(RTC::PortService::_duplicate(port.ref.in())),
        m_label(port.label),
        m_id(std::move(connectionId)),
        m_period(period) {
    m_thread = std::thread([this] { run(); });
  }

  ~SourceWatch() { stop(); }

  SourceWatch(const SourceWatch&) = delete;
  SourceWatch& operator=(const SourceWatch&) = delete;

  // Nothing while the source is there; once it is not, what happened.
  std::optional<std::string> gone() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gone;
  }

  // Ends the checks; waits for one under way.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopped = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopped && !m_gone) {
      if (m_wake.wait_for(lock, m_period, [this] { return m_stopped; })) break;
      lock.unlock();
      const std::optional<std::string> found = check();
      lock.lock();
      if (found && !m_stopped) m_gone = found;
    }
  }

  // One look at the port: nothing when it still runs the connection.
  std::optional<std::string> check() const {
    try {
      RTC::ConnectorProfileList_var list = m_port->get_connector_profiles();
      for (CORBA::ULong i = 0; i < list->length(); ++i)
        if (m_id == static_cast<const char*>(list[i].connector_id)) return std::nullopt;
      return "source " + m_label + " disconnected the connection '" + m_id + "'";
    } catch (const CORBA::SystemException& e) {
      const std::string name = e._name();
      if (name == "TIMEOUT" || (name == "TRANSIENT" && e.minor() == omni::TRANSIENT_CallTimedout))
        return "source " + m_label + " is gone (no answer within " + std::to_string(m_timeoutMs) +
               " ms)";
      return "source " + m_label + " is gone (" + name + ")";
    } catch (const CORBA::Exception& e) {
      return "source " + m_label + " is gone (" + e._name() + ")";
    }
  }

  const long m_timeoutMs;
  RTC::PortService_var m_port;
  const std::string m_label;
  const std::string m_id;
  const std::chrono::milliseconds m_period;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::optional<std::string> m_gone;
  std::thread m_thread;
};

}  // namespace flowctl

#endif
