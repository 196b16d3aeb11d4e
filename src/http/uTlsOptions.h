// The TLS settings of an exchange, which depend on the platform's TLS library.
#pragma once

#include <curl/curl.h>

#include <string>

// At least TLS 1.2 and the server's certificate checked against the trusted roots; with
// CaFile (PEM) that CA is trusted as well. Returns the first libcurl error.
CURLcode SetTlsOptions(CURL* Handle, const std::string& CaFile);
