/*
 * Reads and sets a component's parameters over CORBA and turns their texts into JSON. Both
 * constructors end in reach(), which finds the service reference in the component's profile and
 * keeps it in m_service for the remote calls that follow. The static functions need no connection:
 * they parse a value's text by the name of its type. The session is held by reference, so it must
 * outlive the client.
 */
#include "tools/flowctl/client/ParameterClient.h"

#include <cerrno>
#include <cstdlib>

#include "middleware/base/NVUtil.h"
#include "tools/flowctl/client/Address.h"
#include "tools/flowctl/ToolError.h"

namespace flowctl {

using Json = nlohmann::ordered_json;

namespace {

// Reads the whole text as one double. Blanks may surround the number, but anything else after it
// fails, and so does a value out of range such as "1e999". `out` is written even on failure.
bool number(const std::string& text, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it on success, so an older error would make a
  // good number fail.
  errno = 0;
  out = std::strtod(begin, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  return end != begin && end != nullptr && *end == '\0' && errno == 0;
}

// "[1, 2.5]" or "1, 2.5" as numbers; false where one does not read.
bool numbers(std::string text, std::vector<double>& out) {
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (!text.empty() && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  out.clear();
  // Blank text and "[]" are an empty list, not an error.
  if (text.find_first_not_of(" \t") == std::string::npos) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    double value = 0;
    // With "1, 2.5" the first pass reads "1" up to the comma at index 1; the next starts at 2 and
    // reads " 2.5", where the npos count makes substr run to the end. An empty item, as in "1,",
    // fails in number().
    if (!number(text.substr(start, comma - start), value)) return false;
    out.push_back(value);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

ParameterClient::ParameterClient(Session& session, RTC::RTObject_ptr component,
                                 const std::string& label)
    : m_session(session), m_label(label) {
  reach(component);
}

ParameterClient::ParameterClient(Session& session, const std::string& address)
    : m_session(session) {
  const Address parsed = Address::parse(address);
  // Must be set before reach(), whose error lines name the component by it.
  m_label = parsed.label();
  RTC::RTObject_var component = session.component(parsed);
  reach(component.in());
}

void ParameterClient::reach(RTC::RTObject_ptr component) {
  RTC::ComponentProfile_var profile =
      m_session.remote(m_label, [&] { return component->get_component_profile(); });
  CORBA::Object_var ref = NVUtil::findObject(profile->properties, "parameters.service");
  if (CORBA::is_nil(ref))
    throw ToolError::failed(m_label + " serves no parameters (its profile has no parameters.service)");
  // _narrow may have to ask the object for its type, so it goes through remote() like any other
  // call; nil means the object is of another type.
  m_service = m_session.remote(m_label, [&] { return TavrinConf::ParameterService::_narrow(ref.in()); });
  if (CORBA::is_nil(m_service))
    throw ToolError::failed(m_label + "'s parameters.service is no ParameterService");
}

// The caller owns the returned list, as it does the results of timers() and get(), and should hold
// it in a _var.
TavrinConf::ParameterInfoList* ParameterClient::list() {
  return m_session.remote(m_label, [&] { return m_service->list_parameters(); });
}

TavrinConf::TimerInfoList* ParameterClient::timers() {
  return m_session.remote(m_label, [&] { return m_service->list_timers(); });
}

TavrinConf::ParameterInfo* ParameterClient::get(const std::string& name) {
  try {
    return m_session.remote(m_label, [&] { return m_service->get_parameter(name.c_str()); });
  } catch (const TavrinConf::UnknownParameter& e) {
    const std::string closest = static_cast<const char*>(e.closest);
    throw ToolError::failed(m_label + " has no parameter " + name +
                            (closest.empty() ? std::string() : " (did you mean " + closest + "?)"));
  }
}

// The text is sent unparsed: the component judges it, and the reason it gives becomes the message.
void ParameterClient::set(const std::string& name, const std::string& value) {
  try {
    m_session.remote(m_label, [&] { m_service->set_parameter(name.c_str(), value.c_str()); });
  } catch (const TavrinConf::UnknownParameter& e) {
    const std::string closest = static_cast<const char*>(e.closest);
    throw ToolError::failed(m_label + " has no parameter " + name +
                            (closest.empty() ? std::string() : " (did you mean " + closest + "?)"));
  } catch (const TavrinConf::MalformedValue& e) {
    throw ToolError::usage(m_label + ": " + static_cast<const char*>(e.reason));
  } catch (const TavrinConf::ValueRefused& e) {
    throw ToolError::failed(m_label + ": " + static_cast<const char*>(e.reason));
  }
}

// A branch returns only when the whole text reads, so a failure falls through to the text itself:
// "abc" as a double stays "abc". Trailing blanks differ by type: "4 " is 4 as a double but stays
// text as an int.
Json ParameterClient::typedValue(const std::string& type, const std::string& text) {
  if (type == "bool") {
    const std::string word = lower(text);
    if (word == "true" || word == "false") return word == "true";
  } else if (type == "int") {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && errno == 0) return value;
  } else if (type == "double") {
    double value = 0;
    if (number(text, value)) return value;
  } else if (type == "double[]") {
    std::vector<double> values;
    if (numbers(text, values)) return values;
  }
  return text;
}

bool ParameterClient::sameValue(const std::string& type, const std::string& a, const std::string& b) {
  if (type == "string") return a == b;
  // Comparing the parsed forms makes "[1,2]" and "1, 2.0" equal as double[]. Two texts that do not
  // read are compared as text.
  return typedValue(type, a) == typedValue(type, b);
}

Json ParameterClient::json(const TavrinConf::ParameterInfo& info) {
  const std::string type = static_cast<const char*>(info.type);
  auto bound = [&](const char* text) -> Json {
    const std::string t = text;
    if (t.empty()) return nullptr;
    // A list's bound is a single number: read as "double[]", the text "0" would become [0] instead
    // of 0.
    return typedValue(type == "double[]" ? "double" : type, t);
  };
  Json allowed = Json::array();
  for (CORBA::ULong i = 0; i < info.allowed.length(); ++i)
    allowed.push_back(static_cast<const char*>(info.allowed[i]));
  Json out = Json::object();
  out["name"] = static_cast<const char*>(info.name);
  out["type"] = type;
  out["value"] = typedValue(type, static_cast<const char*>(info.value));
  out["default"] = typedValue(type, static_cast<const char*>(info.default_value));
  out["minimum"] = bound(info.minimum);
  out["maximum"] = bound(info.maximum);
  out["allowed"] = allowed;
  out["description"] = static_cast<const char*>(info.description);
  return out;
}

Json ParameterClient::json(const TavrinConf::TimerInfo& timer) {
  Json out = Json::object();
  out["name"] = static_cast<const char*>(timer.name);
  out["period_s"] = timer.period;
  out["ticks"] = static_cast<std::uint64_t>(timer.ticks);
  out["overruns"] = static_cast<std::uint64_t>(timer.overruns);
  const std::string rate = static_cast<const char*>(timer.rate_parameter);
  out["rate_parameter"] = rate.empty() ? Json(nullptr) : Json(rate);
  return out;
}

}  // namespace flowctl
