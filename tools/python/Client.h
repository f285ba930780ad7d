#ifndef TAVRIN_TOOLS_PYTHON_CLIENT_H
#define TAVRIN_TOOLS_PYTHON_CLIENT_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "tools/python/ClientError.h"
#include "tools/python/EchoFeed.h"

namespace tavrin::python {

// What tavrin.Client does, on flowctl's own commands and pieces, so that a
// script sees what flowctl shows and fails with flowctl's lines. Results
// that flowctl prints as JSON come as that JSON text; the Python side reads
// it.
//
// Clients of the same settings share one flowctl session (the process has
// one ORB); one of other settings while another is open is refused.
//
// Threads: one call at a time per process (the caller serialises them);
// called without the interpreter lock.
class Client {
 public:
  struct Options {
    std::string naming;  // HOST[:PORT]; "" for $TAVRIN_NAMING or localhost:2809
    std::string security;
    std::string identity;
    long timeoutMs = 2000;
  };

  explicit Client(const Options& options);
  ~Client();

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // `flowctl list PATH --format json`.
  std::string list(const std::string& path, bool prune);
  // `flowctl show ADDR --format json`.
  std::string show(const std::string& address);
  // `flowctl connect A B --property K=V...`: the connection's id.
  std::string connect(const std::string& first, const std::string& second,
                      const std::vector<std::string>& properties);
  // `flowctl disconnect ADDR PEER|ID` or `--all`.
  void disconnect(const std::string& address, const std::string& peerOrId, bool all);
  // `flowctl inject ADDR VALUE...` (each value as inject reads it: JSON,
  // text or just the data).
  void inject(const std::string& address, const std::vector<std::string>& values);
  // `flowctl param get ADDR NAME --format json`.
  std::string paramGet(const std::string& address, const std::string& name);
  // `flowctl param set ADDR NAME VALUE` (VALUE as flowctl takes it).
  void paramSet(const std::string& address, const std::string& name, const std::string& value);
  // `flowctl param list ADDR --format json`.
  std::string paramList(const std::string& address);
  // `flowctl activate|deactivate|reset|exit ADDR`.
  void lifecycle(const std::string& action, const std::string& address);
  // What `flowctl echo ADDR --subscription S` receives, until closed.
  std::unique_ptr<EchoFeed> echo(const std::string& address, const std::string& subscription);

  // Ends this client's use of the session; the last one ends the session.
  void close();

  // True while a client's session (and its ORB) is open in the process.
  static bool anyOpen();

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

}  // namespace tavrin::python

#endif
