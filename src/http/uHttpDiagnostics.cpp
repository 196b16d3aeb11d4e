#include "http/uHttpDiagnostics.h"

#include <array>

#include "base/uStrings.h"

namespace HttpDiagnostics {

namespace {

constexpr std::array<std::string_view, 6> SecretKeyParts = {"pass", "token", "secret", "apikey", "api_key", "auth"};
constexpr std::array<std::string_view, 5> LoggedHeaders = {"content-type", "content-length", "date", "x-request-id",
                                                           "x-correlation-id"};
// Credentials after "Authorization:" (also "Proxy-Authorization:"), by scheme. A Digest
// answer is a list of parameters with blanks in it: masked to the end of its line.
struct TCredentialScheme {
  std::string_view LowerPrefix;
  std::string_view Masked;
  bool ToLineEnd;
};
constexpr TCredentialScheme CredentialSchemes[] = {
    {"authorization: bearer ", "Authorization: Bearer ***", false},
    {"authorization: basic ", "Authorization: Basic ***", false},
    {"authorization: ntlm ", "Authorization: NTLM ***", false},
    {"authorization: negotiate ", "Authorization: Negotiate ***", false},
    {"authorization: digest ", "Authorization: Digest ***", true},
};

char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Position of a lower-case ASCII needle in S, ignoring the letter case of S. Lowering only
// ASCII keeps positions in S and in its lower-case form the same.
size_t FindNoCase(std::string_view S, std::string_view LowerNeedle, size_t From) {
  if (LowerNeedle.empty() || S.size() < LowerNeedle.size()) return std::string::npos;
  for (size_t i = From; i + LowerNeedle.size() <= S.size(); ++i) {
    size_t k = 0;
    while (k < LowerNeedle.size() && LowerAscii(S[i + k]) == LowerNeedle[k]) ++k;
    if (k == LowerNeedle.size()) return i;
  }
  return std::string::npos;
}

bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

// Index of the quote that closes a string whose content starts at From; backslash escapes
// do not end it. S.size() when the string is not closed.
size_t StringEnd(std::string_view S, size_t From) {
  for (size_t i = From; i < S.size(); ++i) {
    if (S[i] == '\\') {
      ++i;
    } else if (S[i] == '"') {
      return i;
    }
  }
  return S.size();
}

// Index just after the bracket that closes the object or array opening at From (strings
// inside are skipped); S.size() when it is not closed.
size_t NestedEnd(std::string_view S, size_t From) {
  int depth = 0;
  for (size_t i = From; i < S.size(); ++i) {
    char c = S[i];
    if (c == '"') {
      i = StringEnd(S, i + 1);
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return S.size();
}

// Invalid UTF-8 from the server becomes U+FFFD instead of breaking the log.
std::string LenientUtf8(const std::string& Bytes) {
  if (IsValidUtf8(Bytes)) return Bytes;
  return CodePointsToUtf8(Utf8ToCodePoints(Bytes));
}

}  // namespace

bool IsSecretKey(std::string_view Key) {
  std::string k = AsciiLower(Key);
  for (auto part : SecretKeyParts)
    if (k.find(part) != std::string::npos) return true;
  return false;
}

namespace {

// The address with the password of "user:password@" before the host masked; the user stays.
std::string MaskUserInfo(std::string_view Address) {
  size_t scheme = Address.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t end = Address.find_first_of("/?#", start);
  std::string_view authority = Address.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(Address);
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(Address);
  return std::string(Address.substr(0, start + colon + 1)) + std::string(Mask) +
         std::string(Address.substr(start + at));
}

}  // namespace

std::string MaskUrl(std::string_view Url) {
  size_t q = Url.find('?');
  if (q == std::string_view::npos) return MaskUserInfo(Url);
  std::string result = MaskUserInfo(Url.substr(0, q)) + "?";
  std::string_view query = Url.substr(q + 1);

  std::vector<std::string_view> pairs;
  size_t from = 0;
  while (true) {
    size_t amp = query.find('&', from);
    if (amp == std::string_view::npos) {
      // A final empty piece (nothing after the last "&") is not a pair.
      if (from < query.size()) pairs.push_back(query.substr(from));
      break;
    }
    pairs.push_back(query.substr(from, amp - from));
    from = amp + 1;
  }

  for (auto pair : pairs) {
    std::string shown(pair);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && IsSecretKey(pair.substr(0, eq)))
      shown = std::string(pair.substr(0, eq)) + "=" + std::string(Mask);
    if (!result.empty() && result.back() != '?') result += '&';
    result += shown;
  }
  return result;
}

namespace {

// Backslashes directly before position At.
size_t BackslashRun(std::string_view S, size_t At) {
  size_t n = 0;
  while (At > n && S[At - n - 1] == '\\') ++n;
  return n;
}

// Index of the quote that closes a string written inside another JSON string (\"...\"),
// whose content starts at From. There a quote of the content comes as \\\" and a closing
// one after an escaped backslash as \\\\\": the closing quote is the one with 1, 5, 9 ...
// backslashes before it. S.size() when the string is not closed.
size_t EscapedStringEnd(std::string_view S, size_t From) {
  for (size_t i = From; i < S.size(); ++i)
    if (S[i] == '"' && BackslashRun(S, i) % 4 == 1) return i - 1;
  return S.size();
}

// Masks the value that follows the colon at Colon. Returns where the scan goes on, or npos
// when nothing follows the colon.
size_t MaskValueAfter(std::string& S, size_t Colon) {
  size_t v = Colon + 1;
  while (v < S.size() && IsBlank(S[v])) ++v;
  if (v >= S.size()) return std::string::npos;

  size_t begin, end;
  size_t closing = 0;  // characters of the closing quote kept after the mask
  if (S[v] == '"') {
    // The string's content up to its closing quote; an unclosed string (a cut body) to the end.
    begin = v + 1;
    end = StringEnd(S, begin);
    closing = end < S.size() ? 1 : 0;
  } else if (S[v] == '\\' && v + 1 < S.size() && S[v + 1] == '"') {
    // A JSON text carried as a string inside the body ({"detail":"{\"token\":\"x\"}"}).
    begin = v + 2;
    end = EscapedStringEnd(S, begin);
    closing = end < S.size() ? 2 : 0;
  } else if (S[v] == '{' || S[v] == '[') {
    begin = v;
    end = NestedEnd(S, v);
  } else {
    // A number, true, false or null: masked itself, so that the next quoted text stays readable.
    begin = v;
    end = v;
    while (end < S.size() && !IsBlank(S[end]) && S[end] != ',' && S[end] != '}' && S[end] != ']' &&
           S[end] != '"' && S[end] != '\\')
      ++end;
    if (end == begin) return v;
  }
  S.replace(begin, end - begin, Mask);
  return begin + Mask.size() + closing;
}

bool IsSecretJsonKey(std::string_view Key) {
  // A key of a JSON text inside a string ends in the backslash that escapes its quote.
  while (!Key.empty() && Key.back() == '\\') Key.remove_suffix(1);
  return IsSecretKey(Key);
}

// Masks the value of every member whose key holds a secret fragment. Every quote may open a
// key, so keys are found in broken or cut JSON and in JSON carried inside a string as well;
// a quoted text that is followed by a colon counts as a key.
void MaskSecretJsonMembers(std::string& S) {
  size_t open = S.find('"');
  while (open != std::string::npos) {
    size_t close = S.find('"', open + 1);
    if (close == std::string::npos) return;
    size_t colon = close + 1;
    while (colon < S.size() && IsBlank(S[colon])) ++colon;
    if (colon < S.size() && S[colon] == ':' &&
        IsSecretJsonKey(std::string_view(S).substr(open + 1, close - open - 1))) {
      size_t next = MaskValueAfter(S, colon);
      if (next == std::string::npos) return;
      open = S.find('"', next);
    } else {
      open = close;
    }
  }
}

// Replaces every header prefix of the scheme and the credentials after it (up to the next
// white space, quote or the end of the text; or to the end of the line) by its mask.
void MaskCredentials(std::string& S, const TCredentialScheme& Scheme) {
  size_t pos = 0;
  while ((pos = FindNoCase(S, Scheme.LowerPrefix, pos)) != std::string::npos) {
    size_t end = pos + Scheme.LowerPrefix.size();
    if (Scheme.ToLineEnd) {
      end = S.find_first_of("\r\n", end);
      if (end == std::string::npos) end = S.size();
    } else {
      while (end < S.size() && (S[end] == ' ' || S[end] == '\t')) ++end;
      while (end < S.size() && !IsBlank(S[end]) && S[end] != '"' && S[end] != '\'') ++end;
    }
    S.replace(pos, end - pos, Scheme.Masked);
    pos += Scheme.Masked.size();
  }
}

}  // namespace

void MaskJsonValue(std::string& S, std::string_view Key) {
  const std::string needle = "\"" + AsciiLower(Key) + "\"";
  size_t start = 0;
  while (true) {
    size_t k = FindNoCase(S, needle, start);
    if (k == std::string::npos) return;
    size_t colon = S.find(':', k + needle.size());
    if (colon == std::string::npos) return;
    start = MaskValueAfter(S, colon);
    if (start == std::string::npos) return;
  }
}

std::string MaskSecrets(std::string_view Text) {
  std::string s(Text);
  MaskSecretJsonMembers(s);
  for (const auto& scheme : CredentialSchemes) MaskCredentials(s, scheme);
  return s;
}

bool IsLoggedHeader(std::string_view Name) {
  std::string n = AsciiLower(Name);
  for (auto h : LoggedHeaders)
    if (n == h) return true;
  return false;
}

bool IsTextContent(std::string_view ContentType) {
  std::string c = AsciiLower(ContentType);
  return StartsWith(c, "text/") || Contains(c, "json") || Contains(c, "xml");
}

std::string DescribeBody(const std::string* Body, std::string_view ContentType) {
  if (!Body) return "";
  if (!IsTextContent(ContentType))
    return "[Body skipped: non-text content type: " + std::string(ContentType) + "]";
  // Masked as a whole before the cut, so that a secret reaching past the cut is still masked.
  std::string text = MaskSecrets(LenientUtf8(*Body));
  if (Utf16Length(text) > BodyLimit) text = Utf16Left(text, BodyLimit) + std::string(TruncatedMarker);
  return text;
}

namespace {

struct TReasonPhrase {
  long StatusCode;
  std::string_view Phrase;
};
constexpr TReasonPhrase ReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string StandardReasonPhrase(long StatusCode) {
  for (const auto& r : ReasonPhrases)
    if (r.StatusCode == StatusCode) return std::string(r.Phrase);
  return "";
}

std::vector<std::string> SplitRecordLines(std::string_view Text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (true) {
    size_t brk = Text.find_first_of("\r\n", from);
    if (brk == std::string_view::npos) {
      lines.emplace_back(Text.substr(from));
      return lines;
    }
    lines.emplace_back(Text.substr(from, brk - from));
    from = brk + (Text[brk] == '\r' && brk + 1 < Text.size() && Text[brk + 1] == '\n' ? 2 : 1);
  }
}

namespace {

void AppendLines(std::vector<std::string>& Lines, std::string_view Text) {
  for (auto& l : SplitRecordLines(Text)) Lines.push_back(std::move(l));
}

}  // namespace

std::vector<std::string> ExceptionRecord(const std::string& Method, const std::string& Url, int64_t DurationMs,
                                         const std::string& Message, const std::string* Body) {
  std::vector<std::string> lines = {
      "=== HTTP ERROR (EXCEPTION) ===",
      "Method: " + Method,
      "URL: " + MaskUrl(Url),
      "DurationMs: " + IntToStr(DurationMs),
      // An error text may quote what the server sent.
      "Message: " + MaskSecrets(Message),
  };
  if (Body) {
    lines.push_back("Body:");
    // Whatever arrived is shown as text, whatever its announced type.
    AppendLines(lines, DescribeBody(Body, "application/json"));
  }
  return lines;
}

std::vector<std::string> Non200Record(const std::string& Method, const std::string& Url, int64_t DurationMs,
                                      long StatusCode, const std::string& StatusText,
                                      const std::vector<THttpHeader>& Headers, const std::string* Body) {
  std::vector<std::string> lines = {
      "=== HTTP ERROR (NON-200) ===",
      "Method: " + Method,
      "URL: " + MaskUrl(Url),
      "DurationMs: " + IntToStr(DurationMs),
      "StatusCode: " + IntToStr(StatusCode),
      "StatusText: " + StatusText,
      "Headers:",
  };
  std::string contentType;
  bool haveContentType = false;
  for (const auto& h : Headers) {
    if (IsLoggedHeader(h.Name)) lines.push_back(h.Name + ": " + MaskSecrets(h.Value));
    if (!haveContentType && AsciiLower(h.Name) == "content-type") {
      contentType = h.Value;
      haveContentType = true;
    }
  }
  lines.push_back("Body:");
  AppendLines(lines, DescribeBody(Body, contentType));
  return lines;
}

}  // namespace HttpDiagnostics
