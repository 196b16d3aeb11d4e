/*
 * Implements the hashing, encoding and message handling a test proxy uses to check proxy
 * credentials, with no outside crypto library. MdDigest pads the input and splits it into 16-word
 * blocks, which Md4Block or Md5Block fold into a four-word state. HmacMd5 builds on Md5. Hex,
 * Base64 and the UTF-16LE converters turn bytes and text into the forms the protocols carry. The
 * Ntlm functions build a type 2 challenge, parse a type 3 answer and recompute its NTLMv2 proof
 * from a known password, while the Digest functions split a header value into parameters and
 * recompute the expected MD5 response.
 */
#include "uProxyAuth.h"

#include <array>
#include <cctype>
#include <cmath>

namespace TestSupport {

namespace {

// Left rotation by N bits; the callers here pass N between 3 and 23.
uint32_t Rotl(uint32_t X, int N) { return (X << N) | (X >> (32 - N)); }

// MD4 and MD5 share their padding and their little-endian words.
template <typename TBlock>
std::string MdDigest(std::string_view Data, TBlock Block) {
  // These are the initial chaining values shared by MD4 and MD5. Each block's result is added into
  // them, and the final four words, written low byte first, form the 16-byte digest.
  std::array<uint32_t, 4> h = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::string m(Data);
  const uint64_t bits = static_cast<uint64_t>(Data.size()) * 8;
  // Padding is one 0x80 byte, then zeros until the text is 8 bytes short of a multiple of 64, then
  // the 64-bit little-endian bit length taken before padding. For example, 3 bytes grow to 4, then
  // 56, then 64, which is one block. 55 bytes need no zeros, and 56 bytes spill into a second
  // block (120 + 8 = 128).
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
  for (size_t off = 0; off < m.size(); off += 64) {
    // Each 64-byte block becomes 16 words, low byte first; x starts at zero for each block because
    // the bytes are ORed into it.
    std::array<uint32_t, 16> x{};
    for (int i = 0; i < 16; ++i)
      for (int b = 0; b < 4; ++b) x[i] |= static_cast<uint32_t>(static_cast<unsigned char>(m[off + 4 * i + b])) << (8 * b);
    Block(h, x);
  }
  std::string out;
  for (uint32_t w : h)
    for (int b = 0; b < 4; ++b) out += static_cast<char>((w >> (8 * b)) & 0xFF);
  return out;
}

// One MD4 compression runs three rounds of 16 steps over the block. Rounds 2 and 3 read the words
// in the orders r2 and r3 and add their own round constants.
void Md4Block(std::array<uint32_t, 4>& H, const std::array<uint32_t, 16>& X) {
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3];
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static const int r2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static const int r3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  // Each step works on a, d, c, b in turn: rotate the roles after every step.
  auto step = [&](auto fn, int k, int s, uint32_t add) {
    uint32_t t = Rotl(a + fn(b, c, d) + X[k] + add, s);
    a = d, d = c, c = b, b = t;
  };
  for (int i = 0; i < 16; ++i) step(f, i, s1[i % 4], 0);
  for (int i = 0; i < 16; ++i) step(g, r2[i], s2[i % 4], 0x5A827999u);
  for (int i = 0; i < 16; ++i) step(h, r3[i], s3[i % 4], 0x6ED9EBA1u);
  // The state after the 48 steps is added into the running state word by word, modulo 2^32.
  H[0] += a, H[1] += b, H[2] += c, H[3] += d;
}

// One MD5 compression runs 64 steps in four rounds of 16, each round with its own mixing function,
// word order g and shift row s[i / 16].
void Md5Block(std::array<uint32_t, 4>& H, const std::array<uint32_t, 16>& X) {
  static const int s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  static const std::array<uint32_t, 64> k = [] {
    std::array<uint32_t, 64> t{};
    // The 64 additive constants are built once, as floor(|sin(i + 1)| * 2^32) for i from 0 to 63.
    for (int i = 0; i < 64; ++i) t[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    return t;
  }();
  uint32_t a = H[0], b = H[1], c = H[2], d = H[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d), g = i;
    } else if (i < 32) {
      // Round 2 reads the words in the order g = (5i + 1) mod 16, so i = 16 gives 81 mod 16 = 1
      // and i = 17 gives 86 mod 16 = 6.
      f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d, g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d), g = (7 * i) % 16;
    }
    // The four words rotate: the new b is the old b plus the rotated sum, and a takes the old d.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + k[i] + X[g], s[i / 16][i % 4]);
    a = t;
  }
  H[0] += a, H[1] += b, H[2] += c, H[3] += d;
}

// These are little-endian reads with no bound check, so the caller must keep At + 1 (At + 3 for
// Word32) inside M.
uint16_t Word16(std::string_view M, size_t At) {
  return static_cast<uint16_t>(static_cast<unsigned char>(M[At]) | (static_cast<unsigned char>(M[At + 1]) << 8));
}
uint32_t Word32(std::string_view M, size_t At) { return Word16(M, At) | (static_cast<uint32_t>(Word16(M, At + 2)) << 16); }
void Put16(std::string& M, uint16_t V) {
  M += static_cast<char>(V & 0xFF);
  M += static_cast<char>(V >> 8);
}
void Put32(std::string& M, uint32_t V) {
  Put16(M, static_cast<uint16_t>(V & 0xFFFF));
  Put16(M, static_cast<uint16_t>(V >> 16));
}

// Upper-cases byte by byte with toupper, casting to unsigned char first so that bytes above 0x7F
// are valid arguments.
std::string AsciiUpper(std::string S) {
  for (auto& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// Case-insensitive equality, as used below for user and domain names.
bool SameNoCase(const std::string& A, const std::string& B) { return AsciiUpper(A) == AsciiUpper(B); }

}  // namespace

std::string Md4(std::string_view Data) { return MdDigest(Data, Md4Block); }
std::string Md5(std::string_view Data) { return MdDigest(Data, Md5Block); }

std::string HmacMd5(std::string_view Key, std::string_view Data) {
  // HMAC key step: a key over 64 bytes is first hashed to 16 bytes, and then every key is
  // zero-padded to the 64-byte MD5 block size.
  std::string key = Key.size() > 64 ? Md5(Key) : std::string(Key);
  key.resize(64, '\0');
  std::string inner = key, outer = key;
  for (auto& c : inner) c = static_cast<char>(c ^ 0x36);
  for (auto& c : outer) c = static_cast<char>(c ^ 0x5c);
  // The result is MD5(key^0x5c + MD5(key^0x36 + data)), with the inner hash computed first.
  return Md5(outer + Md5(inner + std::string(Data)));
}

std::string Hex(std::string_view Bytes) {
  // Writes two lower-case digits per byte, high nibble first, so 0xA7 gives "a7".
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Base64(const std::string& Text) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Whole 3-byte groups become four characters each; 1 or 2 trailing bytes are handled below with
  // padding.
  for (; i + 2 < Text.size(); i += 3) {
    uint32_t v = (uint8_t(Text[i]) << 16) | (uint8_t(Text[i + 1]) << 8) | uint8_t(Text[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  if (i + 1 == Text.size()) {
    // One trailing byte gives two characters and "==".
    uint32_t v = uint8_t(Text[i]) << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == Text.size()) {
    // Two trailing bytes give three characters and one '='. For example, "Ma" (0x4D 0x61) gives v
    // = 0x4D6100 and the indices 19, 22 and 4, so the output is "TWE=".
    uint32_t v = (uint8_t(Text[i]) << 16) | (uint8_t(Text[i + 1]) << 8);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view Text, std::string& Bytes) {
  Bytes.clear();
  uint32_t acc = 0;
  int bits = 0;
  // Bits gather in acc six at a time, and whenever eight are available the top eight leave as a
  // byte. Shifts past 32 bits lose only bits already emitted, and leftover bits at the end are
  // dropped.
  for (char c : Text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      // The first '=' ends decoding; nothing after it is examined.
      break;
    } else {
      // Any other character, whitespace and line breaks included, makes the whole decode fail.
      return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      Bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

std::string Utf16Le(std::string_view Utf8) {
  std::string out;
  for (size_t i = 0; i < Utf8.size();) {
    auto c = static_cast<unsigned char>(Utf8[i]);
    uint32_t cp = c;
    size_t len = 1;
    // The lead byte picks the sequence length and keeps its payload bits. A byte below 0xC0 is
    // taken as a code point by itself.
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    // A sequence cut off by the end of the text falls back to its lead byte alone.
    if (i + len > Utf8.size()) len = 1, cp = c;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(Utf8[i + k]) & 0x3F);
    i += len;
    // Code points above U+FFFF become a surrogate pair. For example, U+1F600 leaves 0xF600 after
    // subtracting 0x10000, which gives 0xD83D and then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Put16(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
      Put16(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      Put16(out, static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string FromUtf16Le(std::string_view Bytes) {
  std::string out;
  // Reads 16-bit units; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < Bytes.size(); i += 2) {
    uint32_t cp = Word16(Bytes, i);
    // A high surrogate followed by another unit is combined with that unit, which is taken to be
    // the low half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < Bytes.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Word16(Bytes, i + 2) - 0xDC00);
      i += 2;
    }
    // Encodes the code point as UTF-8 in one to four bytes, chosen by its range.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace Ntlm {

namespace {

// The 8-byte signature ends with a NUL, so its length is given explicitly.
const std::string_view Signature("NTLMSSP\0", 8);

// A field (length, room, offset) of a message, read as bytes; false when it lies outside.
bool Field(std::string_view M, size_t At, std::string& Out) {
  // Each field descriptor is 8 bytes: a 16-bit length, a 16-bit room value that is not read here,
  // and a 32-bit offset from the message start.
  if (At + 8 > M.size()) return false;
  const size_t len = Word16(M, At);
  const size_t offset = Word32(M, At + 4);
  // The test is written as len > size - offset so that a huge offset or length cannot wrap the
  // sum.
  if (offset > M.size() || len > M.size() - offset) return false;
  Out.assign(M.substr(offset, len));
  return true;
}

}  // namespace

int MessageType(std::string_view Message) {
  // Needs the signature and a 32-bit type after it; any type other than 1, 2 or 3 reads as 0.
  if (Message.size() < 12 || Message.substr(0, 8) != Signature) return 0;
  const uint32_t type = Word32(Message, 8);
  return type >= 1 && type <= 3 ? static_cast<int>(type) : 0;
}

std::string Challenge(std::string_view ServerChallenge, const std::string& Domain) {
  const uint32_t flags = 0x00000001     // Unicode
                         | 0x00000004   // target requested
                         | 0x00000200   // NTLM
                         | 0x00008000   // always sign
                         | 0x00010000   // target is a domain
                         | 0x00080000   // extended session security
                         | 0x00800000   // target information follows
                         | 0x20000000   // 128-bit
                         | 0x80000000;  // 56-bit
  const std::string target = Utf16Le(Domain);
  std::string info;
  // Target information is a list of entries, each a 16-bit id, a 16-bit byte length and the value,
  // closed by id 0 with length 0.
  auto pair = [&info](uint16_t Id, const std::string& Value) {
    Put16(info, Id);
    Put16(info, static_cast<uint16_t>(Value.size()));
    info += Value;
  };
  pair(2, target);            // NetBIOS domain name
  pair(1, Utf16Le("PROXY"));  // NetBIOS computer name
  pair(0, "");                // end of the list
  // The fixed header runs up to the end of the target information descriptor: signature 8, type 4,
  // target field 8, flags 4, challenge 8, reserved 8 and info field 8, which makes 48 bytes. The
  // target name and then the info block follow it.
  const uint32_t header = 48;
  std::string m(Signature);
  Put32(m, 2);
  Put16(m, static_cast<uint16_t>(target.size()));
  Put16(m, static_cast<uint16_t>(target.size()));
  Put32(m, header);
  Put32(m, flags);
  // Only the first 8 bytes of ServerChallenge are used.
  m += std::string(ServerChallenge.substr(0, 8));
  m += std::string(8, '\0');
  Put16(m, static_cast<uint16_t>(info.size()));
  Put16(m, static_cast<uint16_t>(info.size()));
  // The info block sits right after the target name.
  Put32(m, header + static_cast<uint32_t>(target.size()));
  return m + target + info;
}

bool ReadAuthenticate(std::string_view Message, TAuthenticate& Out) {
  // 64 bytes cover the five field descriptors at offsets 12 to 44 and the flags word at offset 60.
  if (MessageType(Message) != 3 || Message.size() < 64) return false;
  std::string domain, user, workstation;
  if (!Field(Message, 12, Out.LmResponse) || !Field(Message, 20, Out.NtResponse) || !Field(Message, 28, domain) ||
      !Field(Message, 36, user) || !Field(Message, 44, workstation))
    return false;
  // Flag bit 0 marks UTF-16LE strings; without it the raw bytes are kept as they are.
  const bool unicode = Word32(Message, 60) & 1;
  Out.Domain = unicode ? FromUtf16Le(domain) : domain;
  Out.User = unicode ? FromUtf16Le(user) : user;
  Out.Workstation = unicode ? FromUtf16Le(workstation) : workstation;
  return true;
}

bool CheckNtlmV2(const TAuthenticate& Answer, std::string_view ServerChallenge, const std::string& User,
                 const std::string& Password) {
  // "DOMAIN\user" names the domain as well.
  std::string user = User, domain;
  if (size_t slash = User.find('\\'); slash != std::string::npos) {
    domain = User.substr(0, slash);
    user = User.substr(slash + 1);
  }
  // User names, and a domain when one is given, are compared case-insensitively; without a
  // "DOMAIN\" prefix any domain passes.
  if (!SameNoCase(Answer.User, user) || (!domain.empty() && !SameNoCase(Answer.Domain, domain))) return false;
  // An NTLMv2 answer is the 16-byte proof followed by the client's blob; v1 answers are 24 bytes.
  if (Answer.NtResponse.size() <= 24) return false;
  // The NT hash is MD4 of the UTF-16LE password. The key is HMAC-MD5 of that hash over the
  // upper-cased user plus the domain, both in UTF-16LE and taken from the answer as sent.
  const std::string ntHash = Md4(Utf16Le(Password));
  const std::string key = HmacMd5(ntHash, Utf16Le(AsciiUpper(Answer.User)) + Utf16Le(Answer.Domain));
  const std::string blob = Answer.NtResponse.substr(16);
  // The proof is HMAC-MD5(key, server challenge + blob), and it must equal the first 16 bytes of
  // the NT response.
  return HmacMd5(key, std::string(ServerChallenge) + blob) == Answer.NtResponse.substr(0, 16);
}

}  // namespace Ntlm

namespace Digest {

std::map<std::string, std::string> Params(std::string_view Value) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < Value.size()) {
    while (i < Value.size() && (Value[i] == ' ' || Value[i] == ',')) ++i;
    // A name runs from the current position to the next '='; when no '=' is left, parsing stops.
    size_t eq = Value.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name(Value.substr(i, eq - i));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string v;
    // A quoted value ends at the next unescaped quote, and a backslash keeps the following
    // character literally. For example, realm="a\"b" gives a"b.
    if (i < Value.size() && Value[i] == '"') {
      for (++i; i < Value.size() && Value[i] != '"'; ++i) {
        if (Value[i] == '\\' && i + 1 < Value.size()) ++i;
        v += Value[i];
      }
      ++i;
    } else {
      while (i < Value.size() && Value[i] != ',') v += Value[i++];
      while (!v.empty() && v.back() == ' ') v.pop_back();
    }
    // A repeated name keeps its last value.
    out[name] = v;
  }
  return out;
}

bool Check(const std::map<std::string, std::string>& Answer, const std::string& Method, const std::string& User,
           const std::string& Password, const std::string& Realm, const std::string& Nonce) {
  auto get = [&Answer](const char* Name) {
    auto it = Answer.find(Name);
    return it == Answer.end() ? std::string() : it->second;
  };
  // Username, realm and nonce must match exactly, and qop must be exactly "auth"; an absent
  // parameter reads as empty.
  if (get("username") != User || get("realm") != Realm || get("nonce") != Nonce || get("qop") != "auth") return false;
  if (!get("algorithm").empty() && AsciiUpper(get("algorithm")) != "MD5") return false;
  // HA1 = MD5(user:realm:password) and HA2 = MD5(method:uri), both as lower-case hex. The expected
  // response is then MD5(HA1:nonce:nc:cnonce:qop:HA2).
  const std::string ha1 = Hex(Md5(User + ":" + Realm + ":" + Password));
  const std::string ha2 = Hex(Md5(Method + ":" + get("uri")));
  const std::string expected =
      Hex(Md5(ha1 + ":" + Nonce + ":" + get("nc") + ":" + get("cnonce") + ":" + get("qop") + ":" + ha2));
  std::string response = get("response");
  // The client's hex may be upper case, and lowering it lets it match the lower-case Hex output.
  for (auto& c : response) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return response == expected;
}

}  // namespace Digest

}  // namespace TestSupport
