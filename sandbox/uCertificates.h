// A private certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with OpenSSL (EC P-256 keys) so the sandbox and the test servers serve real HTTPS.
//
// The CA folder may be one that others use too (the build's CA file lives there), so a
// certificate or key file is replaced only when this code wrote it: what it writes is noted,
// with a SHA-256 of the contents, in the folder's ".sandbox-files"; a file whose contents
// differ from that note, or that the note does not name, is someone else's and stays as it is.
#pragma once

#include <string>

struct TCertificateFiles {
  std::string CaCert;      // PEM, to be trusted by the client
  std::string ServerCert;  // PEM, signed by the CA
  std::string ServerKey;   // PEM, unencrypted
};

// The files inside Dir: ca.pem, ca-key.pem, server.pem, server-key.pem.
TCertificateFiles CertificateFilesIn(const std::string& Dir);

enum class TCertificatesOutcome {
  Ready,    // the files are there and fit together
  Refused,  // a file in the way was not written here; nothing was changed (Err says which)
  Failed,   // a file could not be made or written
};

// Makes what is missing in Dir (created when missing): the CA, then a server certificate
// signed by it. Files that fit are kept, so a client built against the CA keeps trusting it.
// A ca.pem without ca-key.pem beside it is always refused: it cannot sign, and it is not
// ours to replace. A server certificate that does not fit the CA is replaced only when it
// was written here. Two processes must not run this on one folder at the same time.
TCertificatesOutcome EnsureCertificates(const std::string& Dir, std::string* Err);

// Writes Bytes to Dir/Name (atomically, noted as written here) unless a file is there that
// was not written here and holds something else.
TCertificatesOutcome WriteOwnFile(const std::string& Dir, const std::string& Name, const std::string& Bytes,
                                  std::string* Err);

// A self-signed certificate that no client trusts (for refusal tests), written to Dir as
// untrusted.pem / untrusted-key.pem.
bool MakeUntrustedCertificate(const std::string& Dir, std::string* Err);
