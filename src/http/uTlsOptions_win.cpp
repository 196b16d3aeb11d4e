// Schannel: the extra CA is trusted besides the system's root store.
#include "http/uTlsOptions.h"

#include <windows.h>
#include <wincrypt.h>

#include <map>
#include <mutex>

#include "platform/uPlatform.h"

namespace {

// The certificates of the system's root store as PEM text.
std::string SystemRootsPem() {
  std::string pem;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return pem;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c)) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size)) continue;
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(c->pbCertEncoded, c->cbCertEncoded, CRYPT_STRING_BASE64HEADER, text.data(), &size))
      continue;
    text.resize(size);
    pem += text;
  }
  CertCloseStore(store, 0);
  return pem;
}

// The system's roots followed by the CA file, made once per file: with Schannel a CA file
// (CURLOPT_CAINFO) would be the only trusted roots, and the extra CA is meant to be trusted
// besides the system store.
bool TrustedRoots(const std::string& CaFile, std::string& Pem) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> g(lock);
  auto it = made.find(CaFile);
  if (it == made.end()) {
    std::string extra;
    if (!Platform::ReadFile(CaFile, extra)) return false;
    it = made.emplace(CaFile, SystemRootsPem() + "\n" + extra + "\n").first;
  }
  Pem = it->second;
  return true;
}

}  // namespace

CURLcode SetTlsOptions(CURL* Handle, const std::string& CaFile) {
  // Schannel refuses a maximum of TLS 1.3 where the system lacks it (before Windows 11), so
  // only the minimum is set; the system offers the newest it has.
  CURLcode rc = curl_easy_setopt(Handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (rc == CURLE_OK) rc = curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK || CaFile.empty()) return rc;
  std::string pem;
  if (!TrustedRoots(CaFile, pem)) return CURLE_SSL_CACERT_BADFILE;
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  return curl_easy_setopt(Handle, CURLOPT_CAINFO_BLOB, &blob);
}
