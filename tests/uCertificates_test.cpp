/*
 * Tests for EnsureCertificates and WriteOwnFile. A fresh folder gets a CA with its key and a
 * server certificate with its key, and a second run keeps them. Files the sandbox did not write
 * stay byte for byte the same, and an unusable folder is refused with a message naming --ca-dir.
 * Snapshot records the four files before and after each call, and SignedBy uses OpenSSL to check
 * that server.pem's signature verifies against the CA's public key. TForeign supplies a
 * certificate and key from MakeUntrustedCertificate, standing in for files another program keeps.
 */
#include "uCertificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <map>

#include "uTestSupport.h"

namespace {

using TestSupport::Exists;
using TestSupport::ReadText;
using TestSupport::TTempDir;

// Snapshot looks only at these four names, so other files in the folder are never compared.
const char* const Names[] = {"ca.pem", "ca-key.pem", "server.pem", "server-key.pem"};

// Name -> contents of the four files; a missing one is left out.
std::map<std::string, std::string> Snapshot(const TTempDir& Dir) {
  std::map<std::string, std::string> out;
  for (const char* n : Names)
    if (Exists(Dir / n)) out[n] = ReadText(Dir / n);
  return out;
}

// True only when both files read as PEM certificates and X509_verify returns exactly 1. Its 0 (bad
// signature) and -1 (error) both count as false, and so does a missing file.
bool SignedBy(const std::string& CertFile, const std::string& CaFile) {
  auto read = [](const std::string& Path) {
    FILE* f = std::fopen(Path.c_str(), "rb");
    X509* c = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    // X509_free releases each certificate on every return path; the pointer is null when the file
    // could not be opened or parsed.
    return std::unique_ptr<X509, decltype(&X509_free)>(c, X509_free);
  };
  auto cert = read(CertFile), ca = read(CaFile);
  return cert && ca && X509_verify(cert.get(), X509_get0_pubkey(ca.get())) == 1;
}

// A certificate and key made elsewhere: what another program might keep in the folder.
struct TForeign {
  TTempDir Dir;
  TForeign() {
    std::string err;
    EXPECT_TRUE(MakeUntrustedCertificate(Dir.Path(), &err)) << err;
  }
  std::string Cert() const { return ReadText(Dir / "untrusted.pem"); }
  std::string Key() const { return ReadText(Dir / "untrusted-key.pem"); }
};

TEST(Certificates, FreshFolderGetsACaAndAServerCertificateThatAreKept) {
  TTempDir dir;
  std::string err;
  ASSERT_EQ(EnsureCertificates(dir.Path(), &err), TCertificatesOutcome::Ready) << err;
  auto first = Snapshot(dir);
  EXPECT_EQ(first.size(), 4u);
  EXPECT_TRUE(SignedBy(dir / "server.pem", dir / "ca.pem"));
  ASSERT_EQ(EnsureCertificates(dir.Path(), &err), TCertificatesOutcome::Ready) << err;
  // The second call finds the files it wrote, so equal snapshots show nothing was regenerated.
  EXPECT_EQ(Snapshot(dir), first) << "files that fit are kept";
}

// What lies in the folder before the sandbox starts, and what it may do with it.
TEST(Certificates, FilesTheSandboxDidNotWriteAreNeverReplaced) {
  TForeign foreign;
  TTempDir other;  // a second sandbox CA, for files that no longer fit
  std::string err;
  ASSERT_EQ(EnsureCertificates(other.Path(), &err), TCertificatesOutcome::Ready) << err;
  // A matching CA pair from another sandbox folder, so cases can pair a fitting key with a foreign
  // certificate or use a complete outside CA.
  const std::string otherCa = ReadText(other / "ca.pem"), otherKey = ReadText(other / "ca-key.pem");

  struct TCase {
    const char* Name;
    std::function<void(const TTempDir&)> Prepare;
    TCertificatesOutcome Outcome;
    const char* Message;  // part of the refusal
  } cases[] = {
      {"a CA without its key", [&](const TTempDir& D) { D.Write("ca.pem", foreign.Cert()); },
       TCertificatesOutcome::Refused, "ca.pem has no key beside it (ca-key.pem)"},
      {"a CA and a key that do not fit",
       [&](const TTempDir& D) {
         D.Write("ca.pem", foreign.Cert());
         D.Write("ca-key.pem", otherKey);
       },
       TCertificatesOutcome::Refused, "ca.pem does not fit its pair and was not written by the sandbox"},
      {"a server certificate of another CA",
       [&](const TTempDir& D) {
         D.Write("ca.pem", otherCa);
         D.Write("ca-key.pem", otherKey);
         D.Write("server.pem", foreign.Cert());
         D.Write("server-key.pem", foreign.Key());
       },
       TCertificatesOutcome::Refused, "server.pem does not fit the CA and was not written by the sandbox"},
      {"a CA with its key, made elsewhere, is used as it is",
       [&](const TTempDir& D) {
         D.Write("ca.pem", otherCa);
         D.Write("ca-key.pem", otherKey);
       },
       TCertificatesOutcome::Ready, ""},
      {"a CA key alone gets its certificate", [&](const TTempDir& D) { D.Write("ca-key.pem", otherKey); },
       TCertificatesOutcome::Ready, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    c.Prepare(dir);
    // Taken after Prepare, so the loop below demands that every prepared file is unchanged,
    // whatever the outcome.
    auto before = Snapshot(dir);
    err.clear();
    EXPECT_EQ(EnsureCertificates(dir.Path(), &err), c.Outcome) << err;
    auto after = Snapshot(dir);
    // A file deleted by the call makes after[name] an empty string, so a removal also fails here.
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name << " changed";
    if (c.Outcome == TCertificatesOutcome::Refused) {
      EXPECT_NE(err.find(c.Message), std::string::npos) << err;
      EXPECT_NE(err.find("--ca-dir"), std::string::npos) << err;
      // A refusal must not create missing partners either; for example, "a CA without its key"
      // still ends with ca.pem alone.
      EXPECT_EQ(after.size(), before.size()) << "nothing is added either";
    } else {
      // When ready, the missing files are filled in: "a CA key alone" ends with four files, and
      // server.pem verifies against the newly made ca.pem.
      EXPECT_EQ(after.size(), 4u);
      EXPECT_TRUE(SignedBy(dir / "server.pem", dir / "ca.pem"));
    }
  }
}

TEST(Certificates, OwnServerCertificateIsRenewedWhenTheCaChanged) {
  TTempDir dir, other;
  std::string err;
  ASSERT_EQ(EnsureCertificates(dir.Path(), &err), TCertificatesOutcome::Ready) << err;
  ASSERT_EQ(EnsureCertificates(other.Path(), &err), TCertificatesOutcome::Ready) << err;
  // After the swap the old server.pem no longer verifies against ca.pem, so the third call must
  // issue a new one.
  dir.Write("ca.pem", ReadText(other / "ca.pem"));
  dir.Write("ca-key.pem", ReadText(other / "ca-key.pem"));
  ASSERT_EQ(EnsureCertificates(dir.Path(), &err), TCertificatesOutcome::Ready) << err;
  EXPECT_TRUE(SignedBy(dir / "server.pem", dir / "ca.pem"));
}

TEST(Certificates, CopyOfTheCaReplacesOnlyItsOwnEarlierCopy) {
  TForeign foreign;
  TTempDir dir;
  std::string err;
  EXPECT_EQ(WriteOwnFile(dir.Path(), "bundle.crt", "first", &err), TCertificatesOutcome::Ready) << err;
  EXPECT_EQ(WriteOwnFile(dir.Path(), "bundle.crt", "second", &err), TCertificatesOutcome::Ready) << err;
  EXPECT_EQ(ReadText(dir / "bundle.crt"), "second");

  dir.Write("theirs.crt", foreign.Cert());
  // theirs.crt was placed by the test, not by WriteOwnFile: identical contents count as Ready, and
  // different ones are refused below.
  EXPECT_EQ(WriteOwnFile(dir.Path(), "theirs.crt", foreign.Cert(), &err), TCertificatesOutcome::Ready)
      << "the same contents need no write";
  EXPECT_EQ(WriteOwnFile(dir.Path(), "theirs.crt", "ours", &err), TCertificatesOutcome::Refused);
  EXPECT_NE(err.find("theirs.crt holds something else and was not written by the sandbox"), std::string::npos) << err;
  EXPECT_EQ(ReadText(dir / "theirs.crt"), foreign.Cert());
}

}  // namespace
