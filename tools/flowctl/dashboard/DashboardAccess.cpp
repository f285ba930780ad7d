#include "tools/flowctl/dashboard/DashboardAccess.h"

#include <arpa/inet.h>

#include <cctype>
#include <fstream>

#include "tools/flowctl/ToolError.h"

namespace flowctl {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of cookie `name` in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string pair = trimmed(header.substr(start, end - start));
    const auto eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    start = end + 1;
  }
  return "";
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

DashboardAccess::DashboardAccess(std::string host, int port, std::string token)
    : m_host(std::move(host)), m_port(port), m_token(std::move(token)) {}

bool DashboardAccess::isLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // An address in 127.0.0.0/8, written as one: not a name that starts so.
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool DashboardAccess::tokenRequired(const std::string& host, bool allowControl) {
  return allowControl || !isLoopback(host);
}

std::string DashboardAccess::generateToken() {
  unsigned char bytes[16];
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
    throw ToolError::failed("cannot read /dev/urandom for the dashboard's token");
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += hex[b >> 4];
    token += hex[b & 0xf];
  }
  return token;
}

bool DashboardAccess::sameSecret(const std::string& given, const std::string& expected) {
  // Every byte of the expected token is looked at, whatever was given.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0 && !expected.empty();
}

bool DashboardAccess::hostAllowed(const std::string& hostHeader) const {
  // Listening on every address, the machine's names are not known here;
  // the token guards it.
  if (m_host == "0.0.0.0" || m_host == "::") return true;
  // Only exact names: a rebinding site's name resolves here but is never
  // one of these (host names compare without case).
  const std::string given = lowered(hostHeader);
  const std::string port = ":" + std::to_string(m_port);
  const auto named = [&](const std::string& host) {
    return given == lowered(host.find(':') != std::string::npos ? "[" + host + "]" : host) + port;
  };
  if (named(m_host)) return true;
  return isLoopback(m_host) && (named("localhost") || named("127.0.0.1") || named("::1"));
}

std::string DashboardAccess::tokenOf(const httplib::Request& request) const {
  // The scheme's name is case-insensitive (RFC 9110 11.1).
  const std::string authorization = trimmed(request.get_header_value("Authorization"));
  if (authorization.size() > 7 && lowered(authorization.substr(0, 7)) == "bearer ")
    return trimmed(authorization.substr(7));
  const std::string fromCookie = cookieValue(request.get_header_value("Cookie"), kCookie);
  if (!fromCookie.empty()) return fromCookie;
  // The query carries it on the page's first load only, which moves it
  // into the cookie: an address with a token in it goes nowhere else.
  return request.path == "/" ? request.get_param_value("token") : "";
}

bool DashboardAccess::authorised(const httplib::Request& request) const {
  if (!hostAllowed(request.get_header_value("Host"))) return false;
  return !required() || sameSecret(tokenOf(request), m_token);
}

bool DashboardAccess::sameOrigin(const httplib::Request& request) const {
  const std::string origin = request.get_header_value("Origin");
  return !origin.empty() && origin == "http://" + request.get_header_value("Host");
}

bool DashboardAccess::tokenInQuery(const httplib::Request& request) const {
  return required() && request.path == "/" && sameSecret(request.get_param_value("token"), m_token);
}

bool DashboardAccess::isJson(const httplib::Request& request) {
  // The media type alone, before any parameters ("; charset=utf-8").
  std::string type = request.get_header_value("Content-Type");
  type = lowered(trimmed(type.substr(0, type.find(';'))));
  return type == "application/json";
}

std::string DashboardAccess::cookie() const {
  return std::string(kCookie) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace flowctl
