/*
 * Creates and keeps, with OpenSSL, a CA and a server certificate in a folder that other programs
 * may also use. EnsureCertificates reads whatever PEM files are there, keeps each key and
 * certificate pair that still fits, and remakes a file only when TOwnFiles says this code wrote
 * it. TOwnFiles keeps the ".sandbox-files" record with a name and a SHA-256 for every write, and
 * it notes each write before the file itself is written. Every file goes through WriteAtomically
 * as a temporary file that is then renamed. WriteOwnFile applies the same ownership rule to one
 * copied file. MakeUntrustedCertificate writes its pair without noting it.
 */
#include "uCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The record holds lines of "<sha256> <name>". It is written straight through WriteAtomically, so
// it never lists itself.
inline constexpr const char* RecordName = ".sandbox-files";
inline constexpr const char* CaKeyName = "ca-key.pem";

// An empty Dir stays empty, so the paths built from it are relative to the working folder. "ca"
// becomes "ca/", and "ca/" is left as it is.
std::string WithSlash(const std::string& Dir) { return Dir.empty() || Dir.back() == '/' ? Dir : Dir + "/"; }

// P-256: made in a millisecond, where an RSA-2048 pair took a noticeable part of a second.
PKey NewKey() { return PKey(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool AddExt(X509* C, X509* Issuer, int Nid, const char* Value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, Issuer, C, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value);
  if (!ext) return false;
  bool ok = X509_add_ext(C, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null Issuer makes the certificate self-signed: the issuer name is its own subject and Key
// signs it. Version value 2 means X.509 v3. notBefore lies an hour back, so a clock that is
// slightly behind still accepts the certificate, and the certificate is valid for 3650 days. The
// result is null only when signing fails.
Cert MakeCert(EVP_PKEY* Key, const char* CommonName, X509* Issuer, EVP_PKEY* IssuerKey, bool IsCa, long Serial) {
  Cert c(X509_new(), X509_free);
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), Serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 60L * 60 * 24 * 3650);
  X509_set_pubkey(c.get(), Key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zentrik Sandbox"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(CommonName), -1, -1, 0);
  X509* issuer = Issuer ? Issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(issuer));
  if (IsCa) {
    AddExt(c.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(c.get(), issuer, NID_subject_key_identifier, "hash");
  } else {
    AddExt(c.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(c.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExt(c.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExt(c.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (X509_sign(c.get(), IssuerKey ? IssuerKey : Key, EVP_sha256()) == 0) return Cert(nullptr, X509_free);
  return c;
}

// Exactly one of C and K is used. A non-null C gives the certificate's PEM, otherwise K is written
// as an unencrypted key. Failure gives an empty string, which TOwnFiles::Write rejects, so it
// shows up as a write failure.
std::string PemOf(X509* C, EVP_PKEY* K) {
  Bio b(BIO_new(BIO_s_mem()), BIO_free);
  bool ok = C ? PEM_write_bio_X509(b.get(), C) == 1
              : PEM_write_bio_PrivateKey(b.get(), K, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  char* data = nullptr;
  long size = BIO_get_mem_data(b.get(), &data);
  return ok && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// A missing file reaches this function as an empty string, which yields a null certificate, as
// does unreadable PEM. KeyFrom below behaves the same way.
Cert CertFrom(const std::string& Pem) {
  Bio b(BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())), BIO_free);
  return Cert(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr), X509_free);
}

PKey KeyFrom(const std::string& Pem) {
  Bio b(BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size())), BIO_free);
  return PKey(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// False when Path cannot be read (missing).
bool ReadFile(const std::string& Path, std::string& Bytes) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  Bytes = ss.str();
  return true;
}

// Written beside the target and renamed over it: a sandbox or client reading the folder
// at the same moment sees the old file or the new one, never half of one.
bool WriteAtomically(const std::string& Path, const std::string& Bytes, bool Private) {
  // The process id keeps two processes that write the same target from sharing one temporary file.
  std::string tmp = Path + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  // The mode is narrowed before any byte is written, so the key's contents are never readable by
  // others.
  if (Private) fchmod(fileno(f), 0600);
  bool ok = std::fwrite(Bytes.data(), 1, Bytes.size(), f) == Bytes.size();
  // fclose flushes the buffered bytes, so an error there also means the file is incomplete.
  ok = (std::fclose(f) == 0) && ok;
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!ok || std::rename(tmp.c_str(), Path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Gives lowercase hex, two digits per byte (0x3f gives "3f"), so SHA-256 yields 64 characters.
std::string Sha256Hex(const std::string& Bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(Bytes.data(), Bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The folder's note of what was written here: "<sha256> <name>" a line. Every version ever
// written stays noted, so a file is still known as ours when a write stopped half-way.
class TOwnFiles {
 public:
  // Without a record the set stays empty, so every file that exists counts as someone else's. Each
  // line is split at its first blank, so a name may contain spaces, and a line with no blank is
  // skipped. The set merges duplicate lines.
  explicit TOwnFiles(const std::string& Dir) : fDir(WithSlash(Dir)) {
    std::string text;
    if (!ReadFile(fDir + RecordName, text)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto blank = line.find(' ');
      if (blank != std::string::npos) fWritten.insert({line.substr(blank + 1), line.substr(0, blank)});
    }
  }

  // True when Name is missing or holds what was written here.
  bool MayReplace(const std::string& Name) const {
    std::string bytes;
    // Any hash ever noted for this name qualifies, not only the latest one.
    return !ReadFile(fDir + Name, bytes) || fWritten.count({Name, Sha256Hex(bytes)}) > 0;
  }

  // Notes Bytes first, then writes them: a stop in between leaves a file still known as ours.
  bool Write(const std::string& Name, const std::string& Bytes, bool Private) {
    // Empty bytes are refused. This also catches a PemOf that failed.
    if (Bytes.empty()) return false;
    // The record is rewritten only when this name and hash pair is new. It is rewritten in full
    // from the set, which is ordered by name and then by hash.
    if (fWritten.insert({Name, Sha256Hex(Bytes)}).second) {
      std::string text;
      for (const auto& [name, hash] : fWritten) text += hash + " " + name + "\n";
      if (!WriteAtomically(fDir + RecordName, text, false)) return false;
    }
    return WriteAtomically(fDir + Name, Bytes, Private);
  }

 private:
  std::string fDir;
  std::set<std::pair<std::string, std::string>> fWritten;  // name, SHA-256
};

inline constexpr const char* Remedy = "remove it, or give the sandbox a CA folder of its own (--ca-dir)";

std::string LeftAlone(const std::string& Path, const std::string& Why) {
  return Path + " " + Why + " and was not written by the sandbox: it stays as it is; " + Remedy;
}

}  // namespace

// ca-key.pem is not among the returned paths: only EnsureCertificates reads it.
TCertificateFiles CertificateFilesIn(const std::string& Dir) {
  std::string d = WithSlash(Dir);
  return {d + "ca.pem", d + "server.pem", d + "server-key.pem"};
}

TCertificatesOutcome EnsureCertificates(const std::string& Dir, std::string* Err) {
  auto outcome = [&](TCertificatesOutcome O, const std::string& Text) {
    if (Err) *Err = Text;
    return O;
  };
  const auto refused = TCertificatesOutcome::Refused;
  const auto failed = TCertificatesOutcome::Failed;
  // Only the last level is created here, so the parent folder must already exist.
  if (mkdir(Dir.c_str(), 0755) != 0 && errno != EEXIST)
    return outcome(failed, "cannot create the CA folder " + Dir + ": " + std::strerror(errno));
  const std::string d = WithSlash(Dir);
  // The set is loaded once. Each Write below adds to it in memory, so later writes in this call
  // keep the earlier entries.
  TOwnFiles own(Dir);

  std::string caPem, caKeyPem;
  bool haveCa = ReadFile(d + "ca.pem", caPem);
  bool haveCaKey = ReadFile(d + CaKeyName, caKeyPem);
  // A CA without its key cannot sign, and whoever put it there may trust it elsewhere.
  if (haveCa && !haveCaKey)
    return outcome(refused, d + "ca.pem has no key beside it (" + CaKeyName +
                                "): it is not the sandbox's CA and stays as it is; " + Remedy);
  // Missing files leave these strings empty, which gives null objects here.
  Cert ca = CertFrom(caPem);
  PKey caKey = KeyFrom(caKeyPem);
  if (!ca || !caKey || X509_check_private_key(ca.get(), caKey.get()) != 1) {
    // A key that parses while ca.pem is missing is kept, and only a certificate is made for it. In
    // every other case a new pair is made: both files missing, or a pair that is unreadable or
    // does not match. Both names are checked before either is written, so a refusal leaves the
    // folder unchanged.
    if (!(caKey && !haveCa)) {  // a key alone is used for a new ca.pem; anything else needs a new pair
      for (const char* name : {"ca.pem", CaKeyName})
        if (!own.MayReplace(name)) return outcome(refused, LeftAlone(d + name, "does not fit its pair"));
      caKey = NewKey();
      if (!caKey) return outcome(failed, "cannot generate the CA key");
      // The key is written before the certificate. If the process stops in between, the key is
      // left alone, and the next run takes the key-only path.
      if (!own.Write(CaKeyName, PemOf(nullptr, caKey.get()), true))
        return outcome(failed, "cannot write the CA key to " + Dir);
    }
    ca = MakeCert(caKey.get(), "Zentrik Sandbox CA", nullptr, nullptr, true, 1);
    if (!ca || !own.Write("ca.pem", PemOf(ca.get(), nullptr), false))
      return outcome(failed, "cannot write the CA to " + Dir);
  }

  std::string serverPem, serverKeyPem;
  ReadFile(d + "server.pem", serverPem);
  ReadFile(d + "server-key.pem", serverKeyPem);
  Cert server = CertFrom(serverPem);
  PKey serverKey = KeyFrom(serverKeyPem);
  // The server pair is kept only if it matches and verifies against the current CA key. A CA made
  // just above therefore always causes a new server certificate.
  if (server && serverKey && X509_check_private_key(server.get(), serverKey.get()) == 1 &&
      X509_verify(server.get(), caKey.get()) == 1)
    return TCertificatesOutcome::Ready;
  // As with the CA, both names are checked before anything is written.
  for (const char* name : {"server.pem", "server-key.pem"})
    if (!own.MayReplace(name)) return outcome(refused, LeftAlone(d + name, "does not fit the CA"));
  serverKey = NewKey();
  if (!serverKey) return outcome(failed, "cannot generate the server key");
  // The serial is the current time in seconds, so a reissued certificate differs from earlier ones
  // unless it is made within the same second.
  server = MakeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, static_cast<long>(time(nullptr)));
  if (!server || !own.Write("server-key.pem", PemOf(nullptr, serverKey.get()), true) ||
      !own.Write("server.pem", PemOf(server.get(), nullptr), false))
    return outcome(failed, "cannot write the server certificate to " + Dir);
  return TCertificatesOutcome::Ready;
}

TCertificatesOutcome WriteOwnFile(const std::string& Dir, const std::string& Name, const std::string& Bytes,
                                  std::string* Err) {
  // Identical bytes already in place count as Ready without touching the record, even when this
  // code did not write them.
  TOwnFiles own(Dir);
  std::string now;
  if (ReadFile(WithSlash(Dir) + Name, now) && now == Bytes) return TCertificatesOutcome::Ready;
  if (!own.MayReplace(Name)) {
    if (Err) *Err = LeftAlone(WithSlash(Dir) + Name, "holds something else");
    return TCertificatesOutcome::Refused;
  }
  if (!own.Write(Name, Bytes, false)) {
    if (Err) *Err = "cannot write " + WithSlash(Dir) + Name;
    return TCertificatesOutcome::Failed;
  }
  return TCertificatesOutcome::Ready;
}

// The pair is self-signed, outside the CA, with fixed serial 7. It is not noted in the record and
// is overwritten on each call.
bool MakeUntrustedCertificate(const std::string& Dir, std::string* Err) {
  std::string d = WithSlash(Dir);
  PKey k = NewKey();
  Cert c = k ? MakeCert(k.get(), "127.0.0.1", nullptr, nullptr, false, 7) : Cert(nullptr, X509_free);
  if (!c || !WriteAtomically(d + "untrusted-key.pem", PemOf(nullptr, k.get()), true) ||
      !WriteAtomically(d + "untrusted.pem", PemOf(c.get(), nullptr), false)) {
    if (Err) *Err = "cannot write the untrusted certificate to " + Dir;
    return false;
  }
  return true;
}
