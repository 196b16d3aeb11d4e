#include "http/uCommonHttp.h"

#include <curl/curl.h>

#include <array>

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "http/uHttpDiagnostics.h"
#include "http/uTlsOptions.h"
#include "logging/uLog.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"

namespace {

// libcurl's global set-up, once per process and safe from any thread.
bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Owning types for libcurl's handles.
struct TEasyFree {
  void operator()(CURL* H) const { curl_easy_cleanup(H); }
};
struct TMultiFree {
  void operator()(CURLM* M) const { curl_multi_cleanup(M); }
};
struct TMimeFree {
  void operator()(curl_mime* M) const { curl_mime_free(M); }
};
struct TSlistFree {
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};
using TCurlEasy = std::unique_ptr<CURL, TEasyFree>;
using TCurlMulti = std::unique_ptr<CURLM, TMultiFree>;
using TCurlMime = std::unique_ptr<curl_mime, TMimeFree>;
using TCurlSlist = std::unique_ptr<curl_slist, TSlistFree>;

// An easy handle attached to a multi handle for one transfer, detached when it goes (which
// also closes a connection still open when a stop ends the transfer).
class TAttached {
 public:
  TAttached(CURLM* Multi, CURL* Easy) : fMulti(Multi), fEasy(Easy) { fCode = curl_multi_add_handle(Multi, Easy); }
  ~TAttached() {
    if (fCode == CURLM_OK) curl_multi_remove_handle(fMulti, fEasy);
  }
  TAttached(const TAttached&) = delete;
  TAttached& operator=(const TAttached&) = delete;
  CURLMcode Code() const { return fCode; }

 private:
  CURLM* fMulti;
  CURL* fEasy;
  CURLMcode fCode;
};

// The longest curl_multi_poll waits; libcurl shortens it for its own timers, a stop wakes it.
constexpr int PollMs = 1000;

// The proxy's schemes the client answers, by what libcurl was built with (it drops what it
// lacks itself, but a set left empty would refuse the whole proxy setting). With the
// credentials of -x: Basic, Digest, NTLM, and on Windows Negotiate, which SSPI serves with
// those credentials too; GSS-API elsewhere would ignore them for a Kerberos ticket and fail
// where NTLM passes. Without credentials: the identity of the user who runs the client --
// SSPI's NTLM or Negotiate for the logged-on user on Windows, a Kerberos ticket through
// GSS-API elsewhere. Several schemes, or CURLAUTH_ONLY, make libcurl ask the proxy first,
// so nothing is sent to a proxy that asks for nothing.
unsigned long ProxyAuthSchemes(bool WithCredentials) {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  const int features = v ? v->features : 0;
  const bool spnego = features & CURL_VERSION_SPNEGO;
#ifdef _WIN32
  const bool sspi = features & CURL_VERSION_SSPI;
  if (WithCredentials) return CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | (spnego ? CURLAUTH_NEGOTIATE : 0);
  if (!sspi) return CURLAUTH_NONE;
  return CURLAUTH_NTLM | (spnego ? CURLAUTH_NEGOTIATE : 0);
#else
  if (WithCredentials) return CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
  return spnego ? (CURLAUTH_NEGOTIATE | CURLAUTH_ONLY) : CURLAUTH_NONE;
#endif
}

}  // namespace

// Destroyed in reverse order: the easy handle goes first, since the form and the header list
// may only go once no handle uses them.
struct THttpClient::THandles {
  // The files of the form's file parts, open while the form is sent (destroyed after it).
  std::vector<std::unique_ptr<Platform::TInputFile>> Files;
  TCurlMime Form;
  TCurlSlist Headers;
  TCurlEasy Easy;
  std::array<char, CURL_ERROR_SIZE> ErrorBuffer{};  // libcurl's detailed error text
};

struct THttpExchange {
  THttpClient::THandles* Client = nullptr;
  CURL* Easy = nullptr;
  std::string Url;
  std::string Method;
  THttpMethod MethodCode = hmGET;
  int64_t Started = 0;
  const std::vector<TMimePart>* Form = nullptr;
  const TCommonHttpProgressEvent* Progress = nullptr;
  std::string Body;
  size_t Limit = 0;
  size_t Received = 0;
  bool TooLarge = false;
  std::string Reason;  // as received on the last status line
  std::vector<HttpDiagnostics::THttpHeader> Headers;
};

namespace {

// A file part is read through our own open handle: only a regular file, opened without ever
// waiting, read in slices that a stop request ends.
size_t OnReadPart(char* Buffer, size_t Size, size_t Count, void* File) {
  const int64_t n = static_cast<Platform::TInputFile*>(File)->Read(Buffer, Size * Count);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

int OnSeekPart(void* File, curl_off_t Offset, int Origin) {
  if (Origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<Platform::TInputFile*>(File)->Seek(Offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// The type a file part is announced with, by its name's extension, as libcurl announces a
// part it reads from disk itself.
const char* FilePartType(const std::string& Name) {
  static const std::pair<const char*, const char*> Known[] = {
      {".gif", "image/gif"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".svg", "image/svg+xml"},    {".txt", "text/plain"},      {".htm", "text/html"},   {".html", "text/html"},
      {".pdf", "application/pdf"},  {".xml", "application/xml"},
  };
  const std::string ext = AsciiLower(Platform::ExtractFileExt(Name));
  for (const auto& k : Known)
    if (ext == k.first) return k.second;
  return "application/octet-stream";
}

int OnTransferInfo(void* User, curl_off_t, curl_off_t, curl_off_t UploadTotal, curl_off_t UploadNow) {
  try {
    (*static_cast<const TCommonHttpProgressEvent*>(User))(static_cast<int64_t>(UploadNow),
                                                          static_cast<int64_t>(UploadTotal));
  } catch (...) {
    // Progress is a display only: its receiver cannot break the exchange.
  }
  return 0;
}

size_t OnBody(char* Ptr, size_t Size, size_t Count, void* User) {
  auto* x = static_cast<THttpExchange*>(User);
  size_t len = Size * Count;
  if (len > x->Limit - x->Received) {
    x->TooLarge = true;
    return 0;  // stops the transfer
  }
  x->Body.append(Ptr, len);
  x->Received += len;
  return len;
}

std::string Lenient(std::string_view Bytes) {
  return IsValidUtf8(Bytes) ? std::string(Bytes) : CodePointsToUtf8(Utf8ToCodePoints(Bytes));
}

// Status lines and headers of the answer. Each status line (an interim 100 Continue, then the
// final one) starts a new header list, so only the final answer's headers remain.
size_t OnHeader(char* Ptr, size_t Size, size_t Count, void* User) {
  auto* x = static_cast<THttpExchange*>(User);
  size_t len = Size * Count;
  std::string_view line(Ptr, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return len;
  if (StartsWith(line, "HTTP/")) {
    x->Headers.clear();
    x->Reason.clear();
    // "HTTP/1.1 404 Not Found": the reason is everything after the code and one blank.
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) x->Reason = Trim(Lenient(rest.substr(sp2 + 1)));
    }
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // A folded continuation of the previous header.
    if (!x->Headers.empty()) x->Headers.back().Value += " " + Trim(Lenient(line));
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  x->Headers.push_back({Lenient(line.substr(0, colon)), Trim(Lenient(line.substr(colon + 1)))});
  return len;
}

std::string CurlMessage(CURLcode Code, const char* Buffer) {
  std::string msg = Trim(Buffer ? Buffer : "");
  if (msg.empty()) msg = curl_easy_strerror(Code);
  return msg;
}

// Sets options in turn until one fails; Result() is the first failure's text, or empty.
class TOptionSetter {
 public:
  explicit TOptionSetter(THttpExchange& X) : fX(X) {}
  template <typename T>
  TOptionSetter& operator()(CURLoption Option, T Value) {
    if (fCode == CURLE_OK) fCode = curl_easy_setopt(fX.Easy, Option, Value);
    return *this;
  }
  // The platform's TLS settings: at least TLS 1.2, the peer verified, CaFile trusted as well.
  TOptionSetter& Tls(const std::string& CaFile) {
    if (fCode == CURLE_OK) fCode = SetTlsOptions(fX.Easy, CaFile);
    return *this;
  }
  bool Ok() const { return fCode == CURLE_OK; }
  std::string Result() const { return Ok() ? std::string() : CurlMessage(fCode, fX.Client->ErrorBuffer.data()); }

 private:
  THttpExchange& fX;
  CURLcode fCode = CURLE_OK;
};

}  // namespace

// ---- THttpClient ------------------------------------------------------------------------------

THttpClient::THttpClient() : fHandles(std::make_unique<THandles>()) {
  if (CurlReady()) fHandles->Easy.reset(curl_easy_init());
}

THttpClient::~THttpClient() = default;

// ---- TCommonHttp ------------------------------------------------------------------------------

TCommonHttp::TCommonHttp() : Stop(Platform::StopToken()) {
  SetLastErrorMsg("");
  fProxy = false;
}

TCommonHttp::~TCommonHttp() = default;

void TCommonHttp::SetOptions(bool Proxy, const std::string& Host, const std::string& Port,
                             const std::string& UserName, const std::string& Password) {
  if (Proxy) {
    // Converted first: a bad port leaves the previous settings as they were.
    auto port = static_cast<int32_t>(StrToInt(Port));
    fProxy = true;
    fDefaultProxy.Host = Host;
    fDefaultProxy.Port = port;
    fDefaultProxy.UserName = UserName;
    fDefaultProxy.Password = Password;
  } else {
    fProxy = false;
    fDefaultProxy.Host.clear();
    fDefaultProxy.Port = 0;
    fDefaultProxy.UserName.clear();
    fDefaultProxy.Password.clear();
  }
}

void TCommonHttp::CreateMime() { fMime = std::make_unique<std::vector<TMimePart>>(); }

void TCommonHttp::ClearMime(bool aCreate) {
  fMime.reset();
  if (aCreate) CreateMime();
}

void TCommonHttp::SetMime(const std::string& Attr, const std::string& Value) {
  if (!fMime) CreateMime();
  fMime->push_back({Attr, Value, false});
}

void TCommonHttp::SetFileMime(const std::string& Attr, const std::string& Value) {
  if (!fMime) CreateMime();
  fMime->push_back({Attr, Value, true});
}

std::string TCommonHttp::MethodName(THttpMethod Method) {
  switch (Method) {
    case hmGET: return "GET";
    case hmPOST: return "POST";
    case hmHEAD: return "HEAD";
  }
  return "UNKNOWN";
}

void TCommonHttp::WriteLog(const std::string& Text, bool Overwrite) {
  if (OnLog) {
    OnLog(Text, Overwrite);
    return;
  }
  const std::string path = "client.TCommonHttp.log";
  std::string line = EscapeLogText(Text);
  line += LogLineEnd;
  if (Overwrite)
    Platform::WriteFile(path, line);
  else
    Platform::AppendFile(path, line);
}

void TCommonHttp::Log(const std::string& Text) {
  try {
    WriteLog(Text, false);
  } catch (...) {
    // A record is a by-product; its receiver cannot turn the exchange's result around.
  }
}

void TCommonHttp::LogLines(const std::vector<std::string>& Lines) {
  for (const auto& l : Lines) Log(l);
}

THttpResult TCommonHttp::Exchange(THttpClient& Http, const THttpRequest& Request,
                                  const TCommonHttpProgressEvent& Progress) {
  THttpExchange x;
  x.Started = Platform::MonotonicMs();
  x.Client = Http.fHandles.get();
  x.Url = Request.Url;
  x.Method = MethodName(Request.Method);
  x.MethodCode = Request.Method;
  x.Form = &Request.Form;
  x.Progress = Progress ? &Progress : nullptr;
  x.Limit = Limits.MaxBodySize;

  if (Request.Method != hmGET && Request.Method != hmPOST)
    return Fail(x, "The HTTP method " + x.Method + " is not supported; nothing was sent");
  std::string problem = PrepareClient(x);
  if (!problem.empty()) return Fail(x, problem);
  problem = SetProxy(x);
  if (!problem.empty()) {
    Log("Proxy setup error: " + problem);
    return THttpResult{false, 0, "", problem};
  }
  if ((problem = SetTransport(x)).empty() && (problem = BuildForm(x)).empty()) problem = Perform(x);
  if (!problem.empty()) return Fail(x, problem);
  return ReadStatus(x);
}

bool TCommonHttp::DownloadPage(THttpClient& Http, const std::string& Url, THttpMethod Method, TMemoryStream& Data) {
  THttpRequest request{Url, Method, fMime ? *fMime : std::vector<TMimePart>()};
  const THttpResult result = Exchange(Http, request, OnUploadProgress);
  Data.Write(result.Body.data(), result.Body.size());
  if (!result.Ok) {
    SetLastErrorMsg(result.Reason);
    return false;
  }
  Data.Position = 0;
  return true;
}

// A client object used a second time starts from libcurl's defaults again, without the
// previous exchange's form and headers.
std::string TCommonHttp::PrepareClient(THttpExchange& X) {
  if (!X.Client || !X.Client->Easy) return "The HTTP client could not be created";
  X.Easy = X.Client->Easy.get();
  curl_easy_reset(X.Easy);
  X.Client->Form.reset();
  X.Client->Files.clear();
  X.Client->Headers.reset();
  X.Client->ErrorBuffer[0] = '\0';
  return "";
}

// Without a proxy the client keeps its defaults (SetTransport); with one, a setting libcurl
// refuses is the proxy's problem.
std::string TCommonHttp::SetProxy(THttpExchange& X) {
  if (!fProxy) return "";
  TOptionSetter set(X);
  if (Trim(fDefaultProxy.Host).empty()) return "The proxy host is empty";
  if (fDefaultProxy.Port < 1 || fDefaultProxy.Port > 65535)
    return Format("The proxy port %d is outside 1 to 65535", fDefaultProxy.Port);
  // An IPv6 address comes without its brackets (-x=[::1]:3128 gives the host ::1); libcurl
  // reads a bare one as malformed, so it gets them back.
  std::string host = fDefaultProxy.Host;
  if (Contains(host, ":") && !StartsWith(host, "[")) host = "[" + host + "]";
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  set(CURLOPT_PROXY, host.c_str());
  set(CURLOPT_PROXYPORT, static_cast<long>(fDefaultProxy.Port));
  if (!fDefaultProxy.UserName.empty()) {
    set(CURLOPT_PROXYUSERNAME, fDefaultProxy.UserName.c_str());
    set(CURLOPT_PROXYPASSWORD, fDefaultProxy.Password.c_str());
    set(CURLOPT_PROXYAUTH, ProxyAuthSchemes(true));
  } else if (unsigned long own = ProxyAuthSchemes(false); own != CURLAUTH_NONE) {
    // An empty user and password is libcurl's way of saying "the current user".
    set(CURLOPT_PROXYUSERPWD, ":");
    set(CURLOPT_PROXYAUTH, own);
  }
  return set.Result();
}

std::string TCommonHttp::SetTransport(THttpExchange& X) {
  TOptionSetter set(X);
  set(CURLOPT_ERRORBUFFER, X.Client->ErrorBuffer.data());
  set(CURLOPT_URL, X.Url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // No proxy means none at all, not one picked up from the environment.
  if (!fProxy) set(CURLOPT_PROXY, "");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set.Tls(fCaFile);
  set(CURLOPT_CONNECTTIMEOUT, Limits.ConnectTimeoutSec);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, Limits.StallTimeoutSec);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &X);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &X);
  if (X.Progress) {
    set(CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    set(CURLOPT_XFERINFODATA, X.Progress);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  return set.Result();
}

std::string TCommonHttp::BuildForm(THttpExchange& X) {
  TOptionSetter set(X);
  if (X.MethodCode != hmPOST) {
    set(CURLOPT_HTTPGET, 1L);
    return set.Result();
  }
  X.Client->Form.reset(curl_mime_init(X.Easy));
  curl_mime* form = X.Client->Form.get();
  if (!form) return "The form could not be created";
  if (X.Form) {
    for (const auto& part : *X.Form) {
      curl_mimepart* p = curl_mime_addpart(form);
      if (!p) return "The form could not be created";
      CURLcode rc = curl_mime_name(p, part.Name.c_str());
      if (rc == CURLE_OK) {
        if (part.IsFile) {
          // Streamed from disk while sending; the part takes the file's name.
          auto file = std::make_unique<Platform::TInputFile>(Stop);
          std::string err;
          if (!file->Open(part.Value, &err)) return "Cannot open file \"" + part.Value + "\": " + err;
          const std::string name = Platform::ExtractFileName(part.Value);
          rc = curl_mime_data_cb(p, file->Size(), &OnReadPart, &OnSeekPart, nullptr, file.get());
          X.Client->Files.push_back(std::move(file));
          if (rc == CURLE_OK) rc = curl_mime_filename(p, name.c_str());
          if (rc == CURLE_OK) rc = curl_mime_type(p, FilePartType(name));
        } else {
          rc = curl_mime_data(p, part.Value.data(), part.Value.size());
        }
      }
      if (rc != CURLE_OK) return curl_easy_strerror(rc);
    }
  }
  set(CURLOPT_MIMEPOST, form);
  // No "Expect: 100-continue": a server that does not answer it would hold every volume back
  // by about a second before the body goes out.
  X.Client->Headers.reset(curl_slist_append(nullptr, "Expect:"));
  if (!X.Client->Headers) return "The request headers could not be created";
  set(CURLOPT_HTTPHEADER, X.Client->Headers.get());
  return set.Result();
}

// Runs the transfer through a multi handle whose wait a stop wakes at once: a held answer, a
// trickle of bytes or a slow handshake never keeps a stop waiting.
std::string TCommonHttp::Perform(THttpExchange& X) {
  if (Stop.stop_requested()) return StoppedText;
  TCurlMulti multi(curl_multi_init());
  if (!multi) return "The HTTP client could not be created";
  TAttached attached(multi.get(), X.Easy);
  if (attached.Code() != CURLM_OK) return curl_multi_strerror(attached.Code());
  std::stop_callback wake(Stop, [&multi] { curl_multi_wakeup(multi.get()); });
  int running = 1;
  while (running) {
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc == CURLM_OK && running) mc = curl_multi_poll(multi.get(), nullptr, 0, PollMs, nullptr);
    if (mc != CURLM_OK) return curl_multi_strerror(mc);
    if (running && Stop.stop_requested()) return StoppedText;
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi.get(), &left))
    if (m->msg == CURLMSG_DONE && m->easy_handle == X.Easy) rc = m->data.result;
  if (rc == CURLE_OK) return "";
  if (X.TooLarge)
    return Format("The answer is larger than the limit of %d bytes; the transfer was stopped",
                  static_cast<long long>(Limits.MaxBodySize));
  return CurlMessage(rc, X.Client->ErrorBuffer.data());
}

THttpResult TCommonHttp::Fail(THttpExchange& X, const std::string& Message) {
  LogLines(HttpDiagnostics::ExceptionRecord(X.Method, X.Url, Platform::MonotonicMs() - X.Started, Message, &X.Body));
  return THttpResult{false, 0, std::move(X.Body), Message};
}

THttpResult TCommonHttp::ReadStatus(THttpExchange& X) {
  long status = 0;
  curl_easy_getinfo(X.Easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) return THttpResult{true, status, std::move(X.Body), ""};
  std::string reason = X.Reason;
  if (reason.empty()) reason = HttpDiagnostics::StandardReasonPhrase(status);
  if (reason.empty()) reason = Format("HTTP status %d", static_cast<long long>(status));
  LogLines(HttpDiagnostics::Non200Record(X.Method, X.Url, Platform::MonotonicMs() - X.Started, status, reason,
                                         X.Headers, &X.Body));
  return THttpResult{false, status, std::move(X.Body), reason};
}
