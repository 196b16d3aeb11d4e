// OpenSSL: TLS 1.2 to 1.3, the extra CA file given to libcurl as it is.
#include "http/uTlsOptions.h"

CURLcode SetTlsOptions(CURL* Handle, const std::string& CaFile) {
  CURLcode rc = curl_easy_setopt(
      Handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
  if (rc == CURLE_OK) rc = curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK && !CaFile.empty()) rc = curl_easy_setopt(Handle, CURLOPT_CAINFO, CaFile.c_str());
  return rc;
}
