// The single HTTP component: one exchange per DownloadPage, over HTTPS (TLS 1.2/1.3),
// optionally through a proxy, with a multipart form and a diagnostic record of every failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

enum THttpMethod { hmGET = 0, hmPOST = 1, hmHEAD = 2 };

// Receiver of one diagnostic line.
using TCommonHttpLogEvent = std::function<void(const std::string& Text, bool Overwrite)>;
// Upload progress of the exchange under way: bytes sent and bytes to send (0 while unknown).
using TCommonHttpProgressEvent = std::function<void(int64_t Sent, int64_t Total)>;

// In-memory answer body with a read/write position.
class TMemoryStream {
 public:
  std::string Bytes;
  size_t Position = 0;
  void Clear() {
    Bytes.clear();
    Position = 0;
  }
  size_t Size() const { return Bytes.size(); }
  // Writes at the current position (overwriting, then extending) and moves past the data.
  void Write(const char* Data, size_t Len) {
    if (Position > Bytes.size()) Position = Bytes.size();
    if (Position == Bytes.size()) {
      Bytes.append(Data, Len);
    } else {
      size_t over = std::min(Len, Bytes.size() - Position);
      Bytes.replace(Position, over, Data, over);
      Bytes.append(Data + over, Len - over);
    }
    Position += Len;
  }
  // Everything from the current position to the end.
  std::string ReadRest() {
    std::string r = Bytes.substr(Position < Bytes.size() ? Position : Bytes.size());
    Position = Bytes.size();
    return r;
  }
};

// One libcurl client; a new one is created by the caller for every exchange, so nothing
// (connections, cookies) carries from one exchange to the next.
class THttpClient {
 public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  struct THandles;  // libcurl's handles, each in its owning type (known to uCommonHttp.cpp only)

 private:
  friend class TCommonHttp;
  std::unique_ptr<THandles> fHandles;
};

// What one exchange collects while libcurl runs (known to uCommonHttp.cpp only).
struct THttpExchange;

// One field of a multipart form: a text, or a file streamed from disk under the file's name.
struct TMimePart {
  std::string Name;
  std::string Value;  // the text, or the file's path
  bool IsFile = false;
};

// What one exchange asks for. A POST sends Form as a multipart form, its fields in order.
struct THttpRequest {
  std::string Url;
  THttpMethod Method = hmGET;
  std::vector<TMimePart> Form;
};

// What one exchange gave back. Ok only for status 200; otherwise Reason says why (the status
// line's reason, or what ended the exchange before an answer, Status then 0).
struct THttpResult {
  bool Ok = false;
  long Status = 0;
  std::string Body;
  std::string Reason;
};

struct TProxySettings {
  std::string Scheme;  // never set
  std::string Host;
  int32_t Port = 0;
  std::string UserName;
  std::string Password;
};

// The wrapper's bounds on one exchange.
struct THttpLimits {
  // Seconds to connect, and seconds without any progress while sending or receiving.
  long ConnectTimeoutSec = 60;
  long StallTimeoutSec = 60;
  // An answer body larger than this ends the exchange as a failure instead of exhausting memory.
  size_t MaxBodySize = size_t(256) << 20;
};

class TCommonHttp {
 public:
  TCommonHttp();
  ~TCommonHttp();
  TCommonHttp(const TCommonHttp&) = delete;
  TCommonHttp& operator=(const TCommonHttp&) = delete;

  // Raises EConvertError "'%s' is not a valid integer value" for a non-numeric port when Proxy is true;
  // Proxy false clears the stored proxy.
  void SetOptions(bool Proxy, const std::string& Host, const std::string& Port, const std::string& UserName,
                  const std::string& Password);
  void CreateMime();
  void ClearMime(bool aCreate);
  // A text field, in the order of the calls.
  void SetMime(const std::string& Attr, const std::string& Value);
  // A file part streamed from disk, named after the file.
  void SetFileMime(const std::string& Attr, const std::string& Value);
  std::string GetLastErrorMsg() const { return fLastErrorMsg; }
  // An extra CA bundle to trust besides the system's; empty: the system trust store alone.
  void SetCaFile(const std::string& Path) { fCaFile = Path; }
  const std::string& CaFile() const { return fCaFile; }

  // One exchange. A failure leaves a diagnostic record through WriteLog. A stop of Stop
  // ends the exchange at once as a failure. Progress, when given, is called while the
  // request body is sent.
  THttpResult Exchange(THttpClient& Http, const THttpRequest& Request,
                       const TCommonHttpProgressEvent& Progress = nullptr);

  // Exchange with the form of SetMime/SetFileMime and OnUploadProgress. True only for status
  // 200; Data then holds the body, positioned at 0. On false the reason is in GetLastErrorMsg.
  bool DownloadPage(THttpClient& Http, const std::string& Url, THttpMethod Method, TMemoryStream& Data);

  // Text of the failure of an exchange ended by Stop.
  static constexpr const char* StoppedText = "The exchange was stopped on request";

  TCommonHttpLogEvent OnLog;
  // Optional; called from inside DownloadPage while the request body is sent.
  TCommonHttpProgressEvent OnUploadProgress;
  // Ends an exchange under way, also before anything is sent. The process-wide stop unless
  // set otherwise; a worker sets its own once.
  std::stop_token Stop;
  THttpLimits Limits;

 private:
  // "GET", "POST", "HEAD", else "UNKNOWN", as the records name it.
  static std::string MethodName(THttpMethod Method);
  void SetLastErrorMsg(const std::string& Text) { fLastErrorMsg = Text; }
  // Without OnLog the line goes to "client.TCommonHttp.log" in the current folder.
  void WriteLog(const std::string& Text, bool Overwrite);

  // Every record line goes through here: a failing receiver never changes the exchange's result.
  void Log(const std::string& Text);
  void LogLines(const std::vector<std::string>& Lines);

  // The steps of Exchange. Each returns the reason it failed, empty when it went through.
  std::string PrepareClient(THttpExchange& X);
  std::string SetProxy(THttpExchange& X);
  std::string SetTransport(THttpExchange& X);
  std::string BuildForm(THttpExchange& X);
  std::string Perform(THttpExchange& X);
  // The exception record of a failure before or during the transfer, and its result.
  THttpResult Fail(THttpExchange& X, const std::string& Message);
  // Status 200 is success; any other status gives its reason and leaves the non-200 record.
  THttpResult ReadStatus(THttpExchange& X);

  std::string fLastErrorMsg;
  std::string fCaFile;
  TProxySettings fDefaultProxy;
  std::unique_ptr<std::vector<TMimePart>> fMime;
  bool fProxy = false;
};
