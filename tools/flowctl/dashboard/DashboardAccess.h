#ifndef TAVRIN_TOOLS_FLOWCTL_DASHBOARDACCESS_H
#define TAVRIN_TOOLS_FLOWCTL_DASHBOARDACCESS_H

#include <string>

#include <httplib.h>

namespace flowctl {

// Who may use the dashboard. On a loopback address and read-only, anyone
// on this machine may look (as `flowctl show` would let them); listening
// anywhere else, or with the controls on, every request must carry the
// token: as "Authorization: Bearer TOKEN", or as the cookie the page gets
// when it is first loaded with "/?token=TOKEN" (the query counts on "/"
// only). The Host header must be exactly one of the dashboard's names
// (against DNS rebinding): the listen address with its port, and for a
// loopback one also localhost, 127.0.0.1 and [::1]. A request that
// changes something must come from the dashboard's own page (its Origin),
// so that no other site can drive it from a browser.
//
// Threads: const after construction; any thread.
class DashboardAccess {
 public:
  static constexpr const char* kCookie = "flowctl_dashboard";

  // `token` "" when none is required; the caller decides (tokenRequired).
  DashboardAccess(std::string host, int port, std::string token);

  static bool isLoopback(const std::string& host);
  static bool tokenRequired(const std::string& host, bool allowControl);

  // 128 random bits from /dev/urandom as 32 hex digits. Throws ToolError.
  static std::string generateToken();

  // Compares without leaving the position of the first difference in the
  // time taken.
  static bool sameSecret(const std::string& given, const std::string& expected);

  bool required() const { return !m_token.empty(); }

  // True when the request may be served: its Host names the dashboard and
  // it carries the token when one is required.
  bool authorised(const httplib::Request& request) const;

  // True when a request that changes something comes from the page.
  bool sameOrigin(const httplib::Request& request) const;

  // True when the request brings the token in its query (first page load).
  bool tokenInQuery(const httplib::Request& request) const;

  // True when the request's body is declared as JSON.
  static bool isJson(const httplib::Request& request);

  // The Set-Cookie value that carries the token for later requests.
  std::string cookie() const;

  // True when a Host header names the dashboard (the live stream of
  // `flowctl foxglove` checks its own the same way).
  bool hostAllowed(const std::string& hostHeader) const;

 private:
  std::string tokenOf(const httplib::Request& request) const;

  std::string m_host;
  int m_port;
  std::string m_token;
};

}  // namespace flowctl

#endif
