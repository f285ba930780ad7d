#include "middleware/security/Permissions.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/x509v3.h>

namespace RTC {

namespace {

struct Word {
  const char* name;
  unsigned bits;
};
constexpr Word kWords[] = {{"data", Permissions::kData},
                           {"connect", Permissions::kConnect},
                           {"lifecycle", Permissions::kLifecycle},
                           {"serve", Permissions::kServe},
                           {"configure", Permissions::kConfigure},
                           {"all", Permissions::kAll}};

// Every operation the runtime's interfaces serve, with what it needs. Those
// that change nothing and hand out no reference to another party are open
// to any holder of a valid certificate; whatever is not listed is refused,
// so that an interface added later is closed until it is sorted in here.
struct Rule {
  const char* operation;
  unsigned needs;
};
constexpr Rule kRules[] = {
    // Samples: InPortAny, InPortAnyBatch, OutPortAny.
    {"put", Permissions::kData},
    {"put_batch", Permissions::kData},
    {"get", Permissions::kData},
    // Connections: PortService. Connector profiles name the peers' object
    // references, which is what a caller needs to reach them directly.
    {"connect", Permissions::kConnect},
    {"disconnect", Permissions::kConnect},
    {"disconnect_all", Permissions::kConnect},
    {"notify_connect", Permissions::kConnect},
    {"notify_disconnect", Permissions::kConnect},
    {"get_connector_profiles", Permissions::kConnect},
    // Lifecycle: LightweightRTObject, ExecutionContext.
    {"initialize", Permissions::kLifecycle},
    {"finalize", Permissions::kLifecycle},
    {"exit", Permissions::kLifecycle},
    {"activate_component", Permissions::kLifecycle},
    {"deactivate_component", Permissions::kLifecycle},
    {"reset_component", Permissions::kLifecycle},
    {"start", Permissions::kLifecycle},
    {"stop", Permissions::kLifecycle},
    {"set_rate", Permissions::kLifecycle},
    // Parameters: ParameterService.
    {"set_parameter", Permissions::kConfigure},
    {"list_parameters", Permissions::kReadOnly},
    {"get_parameter", Permissions::kReadOnly},
    {"list_timers", Permissions::kReadOnly},
    // Reading what is there.
    {"get_port_profile", Permissions::kReadOnly},
    {"get_component_profile", Permissions::kReadOnly},
    {"get_ports", Permissions::kReadOnly},
    {"get_owned_contexts", Permissions::kReadOnly},
    {"get_context", Permissions::kReadOnly},
    {"get_component_state", Permissions::kReadOnly},
    {"is_alive", Permissions::kReadOnly},
    {"is_running", Permissions::kReadOnly},
    {"get_rate", Permissions::kReadOnly},
    // The ORB's own: type checks and existence probes.
    {"_is_a", Permissions::kReadOnly},
    {"_non_existent", Permissions::kReadOnly},
    {"_interface", Permissions::kReadOnly},
    {"_repository_id", Permissions::kReadOnly},
};

}  // namespace

Permissions Permissions::parse(const std::string& list) {
  unsigned bits = 0;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string word = list.substr(start, comma - start);
    bool known = false;
    for (const Word& w : kWords)
      if (word == w.name) {
        bits |= w.bits;
        known = true;
      }
    if (!known)
      throw std::invalid_argument("unknown permission '" + word +
                                  "' (expected data, connect, lifecycle, serve, configure or all)");
    start = comma + 1;
  }
  return Permissions(bits);
}

Permissions Permissions::ofCertificate(X509* certificate) {
  if (certificate == nullptr) return Permissions();
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return Permissions();
  Permissions found;
  const std::size_t prefix = std::strlen(kUriPrefix);
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                           static_cast<std::size_t>(ASN1_STRING_length(uri)));
    if (text.compare(0, prefix, kUriPrefix) != 0) continue;
    std::string list = text.substr(prefix);
    std::replace(list.begin(), list.end(), '+', ',');
    try {
      found = Permissions(found.m_bits | parse(list).m_bits);
    } catch (const std::invalid_argument&) {
      // A word of a later version: it grants nothing here.
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

std::string Permissions::holderOf(X509* certificate) {
  if (certificate == nullptr) return "(no name)";
  X509_NAME* name = X509_get_subject_name(certificate);
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return "(no name)";
  unsigned char* text = nullptr;
  const int n = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (n < 0) return "(no name)";
  std::string out(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
  OPENSSL_free(text);
  return out;
}

unsigned Permissions::requiredFor(const char* operation) {
  if (operation == nullptr) return kNobody;
  for (const Rule& r : kRules)
    if (std::strcmp(r.operation, operation) == 0) return r.needs;
  return kNobody;
}

const char* Permissions::nameOf(unsigned bit) {
  for (const Word& w : kWords)
    if (w.bits == bit) return w.name;
  return "all";
}

std::string Permissions::toString() const {
  if (m_bits == kAll) return "all";
  std::string out;
  for (const Word& w : kWords)
    if (w.bits != kAll && (m_bits & w.bits) != 0) out += (out.empty() ? "" : ",") + std::string(w.name);
  return out.empty() ? "none" : out;
}

std::string Permissions::uri() const {
  // '+' between the words: a comma would end the URI in the extension's
  // textual form.
  std::string list = toString();
  std::replace(list.begin(), list.end(), ',', '+');
  return kUriPrefix + list;
}

}  // namespace RTC
