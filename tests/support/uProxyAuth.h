// What a test proxy needs to check a client's proxy credentials by itself, on Linux and under
// Wine alike (no OpenSSL there): MD4, MD5, HMAC-MD5, Base64, the NTLM messages with the
// NTLMv2 check against a known password, and a Digest answer (MD5, qop "auth").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace TestSupport {

// Raw 16-byte digests.
std::string Md4(std::string_view Data);
std::string Md5(std::string_view Data);
std::string HmacMd5(std::string_view Key, std::string_view Data);
std::string Hex(std::string_view Bytes);  // lower case

std::string Base64(const std::string& Text);
// Decodes standard Base64; false on any character outside it.
bool Base64Decode(std::string_view Text, std::string& Bytes);

// UTF-16LE of a UTF-8 text (as NTLM sends its texts), and back.
std::string Utf16Le(std::string_view Utf8);
std::string FromUtf16Le(std::string_view Bytes);

namespace Ntlm {

// The message type (1, 2, 3) of an NTLM message, 0 when it is none.
int MessageType(std::string_view Message);

// A challenge (type 2) for ServerChallenge (8 bytes), with the target information that
// makes a client answer with NTLMv2.
std::string Challenge(std::string_view ServerChallenge, const std::string& Domain);

struct TAuthenticate {
  std::string User, Domain, Workstation;  // UTF-8
  std::string LmResponse, NtResponse;     // raw
};
// Reads a type 3 message; false when it is not one or a field lies outside it.
bool ReadAuthenticate(std::string_view Message, TAuthenticate& Out);

// Whether the type 3 answer is an NTLMv2 answer to ServerChallenge made with Password for
// its own user and domain, and its user is User (letter case aside).
bool CheckNtlmV2(const TAuthenticate& Answer, std::string_view ServerChallenge, const std::string& User,
                 const std::string& Password);

}  // namespace Ntlm

namespace Digest {

// The parameters of a "Digest k=v, k2="v 2"" header value (without "Digest "), names in
// lower case.
std::map<std::string, std::string> Params(std::string_view Value);

// Whether a Digest answer (qop "auth", MD5) for Method fits User, Password, Realm and Nonce.
bool Check(const std::map<std::string, std::string>& Answer, const std::string& Method, const std::string& User,
           const std::string& Password, const std::string& Realm, const std::string& Nonce);

}  // namespace Digest

}  // namespace TestSupport
