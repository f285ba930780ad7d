/*
 * Keeps a certificate authority and the identities it signs as PEM files in one directory.
 * create() makes the authority's key and self-signed certificate, issue() needs both to sign a new
 * identity, identities() lists the certificates found, and checkUsable() tests that the files are
 * fit for use. Nothing is cached between calls: each method works from the files themselves.
 * Failures are thrown as KeystoreError, and new files go through writeNew(), which refuses to
 * overwrite.
 */
#include "middleware/security/Keystore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace RTC {

namespace {

// The free function is part of the type, so these pointers carry no extra data and release their
// object on every path, exceptions included.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The last OpenSSL error as text, for a message.
std::string sslError() {
  // Takes the earliest entry of this thread's error queue and drops the rest, so that leftovers do
  // not appear in a later message.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

bool exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link counts as existing. Any failure of
  // the call counts as absent; the exclusive open in writeNew() still has the last word.
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw KeystoreError("cannot make a key: " + sslError());
  return key;
}

// A certificate for `subjectName`'s key, not yet signed, valid from
// `fromSeconds` to `toSeconds` relative to now.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, long fromSeconds,
                       long toSeconds) {
  // The issuer name, the extensions and the signature are left to the caller. Signing must come
  // last, because any change after it invalidates the signature.
  CertPtr cert(X509_new());
  if (!cert) throw KeystoreError("cannot make a certificate: " + sslError());
  X509_set_version(cert.get(), 2);  // v3: extensions
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1)
    throw KeystoreError("no random numbers: " + sslError());
  // ASN.1 integers are signed, so the top bit is cleared: a first byte of 0xf3 becomes 0x73. That
  // leaves 127 random bits.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Both offsets count from now, and a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Tavrin"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Some values are worked out from the certificates given here: the subject key identifier from
  // the key in `cert`, the authority key identifier from `issuer`. The public key must therefore
  // be set already. A self-signed certificate is passed as both.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) {
    if (ext != nullptr) X509_EXTENSION_free(ext);
    throw KeystoreError("cannot add " + std::string(OBJ_nid2sn(nid)) + ": " + sslError());
  }
  // X509_add_ext() stores a copy, so the extension is freed here on success as well as on failure.
  X509_EXTENSION_free(ext);
}

// Writes `text` to a new file of `mode`; never replaces one.
void writeNew(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the check and the creation one step, so a file or link that appears after the
  // callers' exists() tests makes this fail rather than be overwritten.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) throw KeystoreError("cannot create " + path + ": " + std::strerror(errno));
  // Whatever the umask left out, the mode is the one asked for.
  bool ok = fchmod(fd, mode) == 0;
  std::size_t done = 0;
  // write() may take only part of the text, so the loop continues from `done`. An interrupted call
  // is repeated, and one that writes nothing counts as a failure.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The calls stand before `ok` in each condition so that they are made even after a failed write;
  // the other way round, the descriptor would stay open.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    // A partial file left behind would make the next attempt fail as already existing.
    unlink(path.c_str());
    throw KeystoreError("cannot write " + path + ": " + std::strerror(errno));
  }
}

std::string pemOfKey(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and its protection rests on the file's
  // mode.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw KeystoreError("cannot encode a key: " + sslError());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  std::string out(data, static_cast<std::size_t>(n));
  // `data` points into the BIO's own memory, which is wiped once the text has been copied out.
  OPENSSL_cleanse(data, static_cast<std::size_t>(n));
  return out;
}

std::string pemOfCertificate(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    throw KeystoreError("cannot encode a certificate: " + sslError());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // Copied because `data` belongs to the BIO, which is freed on return.
  return std::string(data, static_cast<std::size_t>(n));
}

KeyPtr readKey(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) throw KeystoreError("cannot read " + path + ": " + std::strerror(errno));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) throw KeystoreError(path + " holds no private key: " + sslError());
  return key;
}

CertPtr readCertificate(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) throw KeystoreError("cannot read " + path + ": " + std::strerror(errno));
  // Reads the first certificate in the file and skips PEM blocks of other kinds before it.
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) throw KeystoreError(path + " holds no certificate: " + sslError());
  return cert;
}

void checkDays(int days) {
  if (days < 1 || days > 36500) throw KeystoreError("--days: must be from 1 to 36500");
}

// 86400 seconds. The longest span allowed, 36500 days, is 3153600000 seconds, more than a signed
// 32-bit number holds, so callers widen the days to long before they multiply.
constexpr long kDay = 24L * 60 * 60;

}  // namespace

// The name becomes both a file name and the certificate's common name, which X.509 limits to 64
// characters. Refusing '/' and a leading '.' keeps the files inside the keystore, and "ca" would
// clash with the authority's own. So "arm-1.left" passes, while "../x" and "a/b" do not.
void Keystore::checkName(const std::string& name) {
  if (name.empty()) throw KeystoreError("identity name must not be empty");
  if (name.size() > 64) throw KeystoreError("identity name '" + name + "' is longer than 64 characters");
  if (name[0] == '.' || name == "ca")
    throw KeystoreError("identity name '" + name + "' is reserved");
  // The character is unsigned because isalnum() is undefined for negative values.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.')
      throw KeystoreError("identity name '" + name +
                          "' may hold only letters, digits, '_', '-' and '.'");
}

void Keystore::create(int days) const {
  checkDays(days);
  if (m_dir.empty()) throw KeystoreError("keystore directory must not be empty");
  // A directory that exists already is accepted here and has to pass the checks below.
  if (mkdir(m_dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw KeystoreError("cannot create " + m_dir + ": " + std::strerror(errno));
  struct stat st{};
  // Because of lstat, a symbolic link to a directory is refused too.
  if (lstat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw KeystoreError(m_dir + " is not a directory");
  if (exists(caKey()) || exists(caCertificate()))
    throw KeystoreError(m_dir + " holds a keystore already (" + caKey() + "); not replacing it");
  if (st.st_uid != geteuid()) throw KeystoreError(m_dir + " belongs to another user");
  // mkdir's mode does not apply to a directory that was there before, so the mode is set
  // explicitly.
  if (chmod(m_dir.c_str(), 0700) != 0)
    throw KeystoreError("cannot make " + m_dir + " private: " + std::strerror(errno));

  KeyPtr key = newKey();
  // A name of its own per keystore, so that two authorities never look alike.
  unsigned char tag[4];
  RAND_bytes(tag, sizeof tag);
  // Four bytes give eight hex digits and the terminating null: 0a 1b 2c 3d becomes "0a1b2c3d".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
  // Validity begins a minute ago, so a host whose clock is slightly behind does not see the
  // certificate as not yet valid.
  CertPtr cert = newCertificate(key.get(), std::string("Tavrin authority ") + hex, -60,
                                static_cast<long>(days) * kDay);
  // Issuer and subject are the same name, as a self-signed certificate requires.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // A path length of 0 lets the authority sign identities but no further authorities beneath it.
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    throw KeystoreError("cannot sign the authority's certificate: " + sslError());
  writeNew(caKey(), pemOfKey(key.get()), 0600);
  writeNew(caCertificate(), pemOfCertificate(cert.get()), 0644);
}

// Signs a new key for `name` with the authority's key and stores it. The checks come before any
// key is made, so a refused request leaves no files behind.
void Keystore::issue(const std::string& name, Permissions permissions, int days,
                     bool expired) const {
  checkName(name);
  checkDays(days);
  if (!exists(caKey()))
    throw KeystoreError(m_dir + " holds no authority (" + caKey() + "); run 'flowctl keys init " +
                        m_dir + "' first");
  if (exists(identityFile(name)) || exists(certificate(name)))
    throw KeystoreError("'" + name + "' is issued already (" + identityFile(name) +
                        "); remove its files to issue it again");
  KeyPtr caKeyPair = readKey(caKey());
  CertPtr caCert = readCertificate(caCertificate());
  // With a key that does not match the certificate, signing would still work, but nothing it
  // signed would verify against ca.crt.
  if (X509_check_private_key(caCert.get(), caKeyPair.get()) != 1)
    throw KeystoreError(caKey() + " does not belong to " + caCertificate());

  KeyPtr key = newKey();
  const long span = static_cast<long>(days) * kDay;
  // For 30 days, the normal case runs from a minute ago to 30 days ahead. With `expired` the same
  // span ends a day ago, running from 31 days back to 1 day back.
  CertPtr cert = expired ? newCertificate(key.get(), name, -span - kDay, -kDay)
                         : newCertificate(key.get(), name, -60, span);
  // Verifiers find the issuing certificate by this name, so it must equal the authority's subject.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
  // The same identity can act as either end of a TLS connection.
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
  // Copied from the subject key identifier that create() put into the authority's certificate.
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid");
  // The permissions travel as a URI inside the signed certificate, so they cannot be altered
  // without breaking the signature.
  addExtension(cert.get(), caCert.get(), NID_subject_alt_name, "URI:" + permissions.uri());
  if (X509_sign(cert.get(), caKeyPair.get(), EVP_sha256()) == 0)
    throw KeystoreError("cannot sign the certificate of '" + name + "': " + sslError());
  const std::string certText = pemOfCertificate(cert.get());
  // Key and certificate share one private file; the certificate alone goes into a second file that
  // others may read.
  writeNew(identityFile(name), pemOfKey(key.get()) + certText, 0600);
  try {
    writeNew(certificate(name), certText, 0644);
  } catch (...) {
    // Without its certificate the identity would be half issued, and the next attempt would be
    // refused as issued already.
    unlink(identityFile(name).c_str());
    throw;
  }
}

// Needs only the authority's certificate, not its key. One certificate that cannot be read ends
// the whole listing with an exception.
std::vector<Keystore::Identity> Keystore::identities() const {
  CertPtr ca = readCertificate(caCertificate());
  // Borrowed from `ca`, which must stay alive through the loop.
  EVP_PKEY* caKeyPublic = X509_get0_pubkey(ca.get());
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(m_dir.c_str()), closedir);
  if (!d) throw KeystoreError("cannot read " + m_dir + ": " + std::strerror(errno));
  std::vector<Identity> out;
  while (dirent* e = readdir(d.get())) {
    const std::string file = e->d_name;
    // The length test comes first because the subtraction would wrap for shorter names; it also
    // drops a file called just ".crt".
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".crt") != 0 || file == "ca.crt")
      continue;
    CertPtr cert = readCertificate(m_dir + "/" + file);
    Identity id;
    // The name comes from the file, not from the certificate's subject: "arm.crt" gives "arm".
    id.name = file.substr(0, file.size() - 4);
    id.permissions = Permissions::ofCertificate(cert.get());
    // The comparison is negative for a time that has passed and 0 on an error, so an unreadable
    // date is not reported as expired.
    id.expired = X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0;
    // Checks the signature alone; a certificate can be expired and still belong to this authority.
    id.ofThisAuthority = caKeyPublic != nullptr && X509_verify(cert.get(), caKeyPublic) == 1;
    // A failed check leaves entries in the error queue that would otherwise turn up in a later
    // message.
    ERR_clear_error();
    std::tm tm{};
    char text[32] = "?";
    if (ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &tm) == 1)
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    id.notAfter = text;
    out.push_back(std::move(id));
  }
  // readdir() promises no order.
  std::sort(out.begin(), out.end(),
            [](const Identity& a, const Identity& b) { return a.name < b.name; });
  return out;
}

// An empty name checks only the directory and the authority's certificate. The authority's key is
// not looked for, so a keystore copied without it still passes.
void Keystore::checkUsable(const std::string& name) const {
  struct stat st{};
  if (stat(m_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw KeystoreError("no keystore at " + m_dir + " (make one with 'flowctl keys init')");
  if (access(caCertificate().c_str(), R_OK) != 0)
    throw KeystoreError("cannot read " + caCertificate() + ": " + std::strerror(errno));
  if (name.empty()) return;
  checkName(name);
  const std::string file = identityFile(name);
  if (stat(file.c_str(), &st) != 0)
    throw KeystoreError("no identity '" + name + "' in " + m_dir + " (issue one with 'flowctl keys issue " +
                        m_dir + " " + name + " --allow ...')");
  // The mask picks the group's and others' bits. Mode 0640 leaves 040, so the file is refused and
  // the message shows 640; 0600 leaves 0 and passes. The three shifts in the message take out one
  // octal digit each.
  if ((st.st_mode & 077) != 0)
    throw KeystoreError(file + " is readable by others (mode " +
                        std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                        std::to_string(st.st_mode & 7) + "); make it 0600");
  if (access(file.c_str(), R_OK) != 0)
    throw KeystoreError("cannot read " + file + ": " + std::strerror(errno));
}

}  // namespace RTC
