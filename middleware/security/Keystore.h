#ifndef TAVRIN_MIDDLEWARE_KEYSTORE_H
#define TAVRIN_MIDDLEWARE_KEYSTORE_H

#include "middleware/base/InternalHeader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "middleware/security/Permissions.h"

namespace RTC {

// Something wrong with a keystore or with what was asked of it; the message
// is one line naming the file or the value.
class KeystoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A directory holding a certificate authority and the identities it issued:
//
//   DIR/            mode 0700
//   ca.key          the authority's private key, 0600
//   ca.crt          its self-signed certificate, 0644
//   NAME.pem        an identity's private key followed by its certificate, 0600
//   NAME.crt        the same certificate alone, 0644
//
// Keys are P-256 EC keys, not encrypted: the file modes protect them, as
// for an ssh key. A process needs the authority's certificate and its own
// NAME.pem only, so a host gets a copy of the directory without ca.key.
class Keystore {
 public:
  explicit Keystore(std::string dir) : m_dir(std::move(dir)) {}

  // Makes the directory (when missing) and the authority, valid for `days`.
  // Refuses a directory that holds an authority already.
  void create(int days = 3650) const;
  // Issues the identity `name` with `permissions`, valid for `days` from
  // now, or, with `expired`, a certificate whose validity ended a day ago
  // (for tests of refusal). Refuses a name that is issued already.
  void issue(const std::string& name, Permissions permissions, int days, bool expired = false) const;

  // An identity the keystore holds, as its certificate says.
  struct Identity {
    std::string name;
    Permissions permissions;
    std::string notAfter;  // "2027-12-23 20:43 UTC"
    bool expired = false;
    bool ofThisAuthority = false;  // signed by the keystore's authority
  };
  // Every NAME.crt in the directory, by name. Throws KeystoreError.
  std::vector<Identity> identities() const;

  // Checks that the process can run as `name` (empty: a client without a
  // certificate): the authority's certificate is there and the identity's
  // file is there and readable by its owner alone. Throws KeystoreError.
  void checkUsable(const std::string& name) const;

  const std::string& dir() const { return m_dir; }
  std::string caCertificate() const { return m_dir + "/ca.crt"; }
  std::string caKey() const { return m_dir + "/ca.key"; }
  std::string identityFile(const std::string& name) const { return m_dir + "/" + name + ".pem"; }
  std::string certificate(const std::string& name) const { return m_dir + "/" + name + ".crt"; }

  // Letters, digits, '_', '-' and '.', not starting with '.', at most 64
  // characters (a certificate's common name). Throws KeystoreError.
  static void checkName(const std::string& name);

 private:
  std::string m_dir;
};

}  // namespace RTC

#endif
