// TCommonHttp against real HTTPS servers in the test process: cpp-httplib where a normal
// server will do, a raw OpenSSL server where the bytes on the wire must be exact.
#include "http/uCommonHttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "uCertificates.h"
#include "uConnectProxy.h"
#include "uLoopback.h"
#include "base/uErrors.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "base/uStrings.h"
#include "uSilentPort.h"
#include "uStopTiming.h"
#include "uTestHttpsServer.h"
#include "uTestSupport.h"

using namespace TestSupport;

namespace {

// ---- a TLS server that writes exactly what a test tells it -----------------------------------

class TRawTlsServer {
 public:
  using THandler = std::function<void(SSL*, TRawTlsServer&)>;

  // MaxProto (e.g. TLS1_1_VERSION) caps the protocol and lowers the security level so that
  // OpenSSL is willing to speak it at all.
  TRawTlsServer(const std::string& CertFile, const std::string& KeyFile, THandler Handler,
                const std::string& Address = "127.0.0.1", int MaxProto = 0)
      : fAddress(Address), fHandler(std::move(Handler)) {
    // The constructor builds the context, optionally caps the protocol, loads the certificate and
    // key, then opens the listener and only last starts the thread. A throw for a bad certificate
    // therefore happens before any thread exists that would need joining.
    fCtx = SSL_CTX_new(TLS_server_method());
    // MaxProto zero leaves OpenSSL's default protocol range and security level untouched.
    if (MaxProto) {
      // Level 0 and the SECLEVEL=0 cipher string together allow the ciphers and key sizes an old
      // protocol needs; without them OpenSSL refuses TLS 1.0 or 1.1 even when the version range
      // permits it.
      SSL_CTX_set_security_level(fCtx, 0);
      SSL_CTX_set_cipher_list(fCtx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(fCtx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(fCtx, MaxProto);
    }
    // The chain file may hold the server certificate followed by intermediates; the key must be
    // PEM. Either failure makes the server unusable, so construction stops here.
    if (SSL_CTX_use_certificate_chain_file(fCtx, CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(fCtx, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("raw TLS server: certificate not loaded");
    // fPort is handed to the listener, which is the only place it gets set. Port() and Url() read
    // it afterwards, so a test can build its address straight after construction.
    fListen = ListenOnLoopback(fPort, 8, Address);
    // The thread starts last so that Loop() finds fCtx and fListen already in place.
    fThread = std::thread([this] { Loop(); });
  }

  // fStop is raised first so that Loop() sees it within one 50 ms accept poll and returns. The
  // join must come before the socket is closed and the context freed, because the loop still uses
  // both.
  ~TRawTlsServer() {
    fStop = true;
    fThread.join();
    ::close(fListen);
    SSL_CTX_free(fCtx);
  }

  // The accessors below read atomics that the server thread writes, so a test may poll them while
  // connections are being served.
  int Port() const { return fPort; }
  std::string Url(const std::string& Path) const { return "https://" + fAddress + ":" + std::to_string(fPort) + Path; }
  int Handshakes() const { return fHandshakes; }
  bool Stopping() const { return fStop; }

  int Requests() const { return fRequests; }

  // The request head (up to the blank line); empty when the client sent none.
  std::string ReadHead(SSL* S) {
    // The head is read one byte at a time so nothing after the blank line is consumed. The loop
    // ends at "\r\n\r\n", or when SSL_read fails because the peer closed or the 5 s receive
    // timeout ran out.
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && SSL_read(S, &ch, 1) == 1) head += ch;
    // A request is counted only when at least one byte arrived. A handshake that is followed by
    // nothing leaves Requests() at zero, which the tests use to tell whether anything was sent.
    if (!head.empty()) ++fRequests;
    return head;
  }
  // One SSL_write with its result ignored: a client that has gone away simply misses the bytes.
  static void Send(SSL* S, const std::string& Bytes) { SSL_write(S, Bytes.data(), static_cast<int>(Bytes.size())); }

 private:
  // Connections are served one at a time on this thread. The handler runs to completion before the
  // next accept, so a slow handler delays any later client.
  void Loop() {
    while (!fStop) {
      // The 50 ms accept wait bounds how long a raised fStop goes unnoticed; a negative result
      // only means nothing arrived in that time.
      int c = AcceptWithin(fListen, 50);
      if (c < 0) continue;
      // The receive timeout keeps ReadHead from waiting for ever on a client that never sends a
      // request.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* s = SSL_new(fCtx);
      SSL_set_fd(s, c);
      // A failed handshake (refused certificate, no common protocol) skips the handler, so neither
      // Handshakes() nor Requests() moves.
      if (SSL_accept(s) == 1) {
        ++fHandshakes;
        fHandler(s, *this);
        // Shutdown runs after the handler returns. A handler that returns early therefore ends the
        // connection, which is how a truncated body is produced.
        SSL_shutdown(s);
      }
      SSL_free(s);
      ::close(c);
    }
  }

  // Fields set in the constructor and read by both threads; the three atomics are written by the
  // server thread and read by the test thread.
  std::string fAddress;
  THandler fHandler;
  SSL_CTX* fCtx = nullptr;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::atomic<int> fHandshakes{0};
  std::atomic<int> fRequests{0};
  std::thread fThread;
};

// A raw answer: reads the request head, writes Answer as it stands.
TRawTlsServer::THandler Answer(std::function<std::string()> Make) {
  // Make is called once per connection, after the head has been read. A test can change the state
  // Make captures (a status line, a case index) between exchanges. A connection with no request
  // gets no answer.
  return [Make](SSL* s, TRawTlsServer& self) {
    if (self.ReadHead(s).empty()) return;
    TRawTlsServer::Send(s, Make());
  };
}

// Fixture with one HTTPS test server, the client wrapper under test, the stream that receives each
// answer, and the record lines the wrapper logs.
class CommonHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every record line is collected in order. A line that asks to overwrite the previous one
    // fails the test.
    Http.OnLog = [this](const std::string& Text, bool Overwrite) {
      EXPECT_FALSE(Overwrite);
      Lines.push_back(Text);
    };
    // The raw servers load their certificates from the same directory (see Certs()), so this one
    // CA file makes both kinds of server trusted.
    Http.SetCaFile(Server.CaFile());
  }

  TCertificateFiles Certs() const { return CertificateFilesIn(Server.CertDir()); }
  std::string Url(const std::string& Path) const { return Server.BaseUrl() + Path; }

  // Each exchange starts with an empty Data and a fresh client object, so nothing carries over
  // from a previous call except the wrapper's own state.
  bool Exchange(const std::string& Url, THttpMethod Method = hmGET) {
    Data.Clear();
    THttpClient client;
    return Http.DownloadPage(client, Url, Method, Data);
  }

  // Compares a record line for line; the duration can only be checked for its form.
  void ExpectRecord(const std::vector<std::string>& Expected) {
    // An assertion rather than an expectation: the loop below indexes Lines by Expected's size and
    // must not run past its end.
    ASSERT_EQ(Lines.size(), Expected.size()) << ::testing::PrintToString(Lines);
    for (size_t i = 0; i < Expected.size(); ++i) {
      // "DurationMs: *" is a placeholder that accepts any whole number of milliseconds, since real
      // time cannot be predicted.
      if (Expected[i] == "DurationMs: *")
        EXPECT_TRUE(std::regex_match(Lines[i], std::regex("DurationMs: [0-9]+"))) << Lines[i];
      else
        EXPECT_EQ(Lines[i], Expected[i]) << "line " << i;
    }
  }

  TTestHttpsServer Server;
  TCommonHttp Http;
  TMemoryStream Data;
  std::vector<std::string> Lines;
};

// ---- answers -----------------------------------------------------------------------------------

TEST_F(CommonHttp, Status200SucceedsWithTheBodyRewoundAndNoRecord) {
  // The body includes non-ASCII UTF-8, so the check also shows the bytes arrive unchanged.
  Server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("hello, světe", "text/plain");
  });
  Server.Start();
  EXPECT_TRUE(Exchange(Url("/ok")));
  EXPECT_EQ(Data.Bytes, "hello, světe");
  // Position 0 shows the stream was rewound after writing, ready for the caller to read.
  EXPECT_EQ(Data.Position, 0u);
  EXPECT_EQ(Http.GetLastErrorMsg(), "");
  EXPECT_TRUE(Lines.empty());
}

// 201 and 204 count as failures. The last error text is not cleared by a later 200, as the last
// three checks show.
TEST_F(CommonHttp, OtherSuccessCodesFailWithTheirReasonPhraseWhichOutlivesALaterSuccess) {
  Server.Server().Get(R"(/status/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.status = std::stoi(q.matches[1]);
  });
  Server.Start();
  // Each pair gives a status code and the reason phrase the test server sends for it.
  for (auto [code, phrase] : {std::pair{201, "Created"}, {204, "No Content"}}) {
    Lines.clear();
    EXPECT_FALSE(Exchange(Url("/status/" + std::to_string(code)))) << code;
    EXPECT_EQ(Http.GetLastErrorMsg(), phrase);
    // The record's first lines are the banner, method, URL and duration, then the status code at
    // index 4 and the reason phrase at 5.
    ASSERT_GE(Lines.size(), 6u);
    EXPECT_EQ(Lines[0], "=== HTTP ERROR (NON-200) ===");
    EXPECT_EQ(Lines[4], "StatusCode: " + std::to_string(code));
    EXPECT_EQ(Lines[5], std::string("StatusText: ") + phrase);
  }
  Lines.clear();
  EXPECT_TRUE(Exchange(Url("/status/200")));
  // Still "No Content" from the 204 case: success leaves the previous error text as it was.
  EXPECT_EQ(Http.GetLastErrorMsg(), "No Content");
  EXPECT_TRUE(Lines.empty());
}

// A raw server is used because the record's header order, odd spacing and exact reason phrase
// depend on the bytes as sent.
TEST_F(CommonHttp, Non200RecordShowsMaskedAddressChosenHeadersInOrderAndMaskedBody) {
  Server.Start();
  const std::string body = R"({"chyba":"zásilka nenalezena","token":"t-1","password":"heslo123"})";
  // The header list mixes headers the record keeps with ones it leaves out (Server, Set-Cookie,
  // Connection), and includes a value padded with spaces that carries a bearer token.
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, Answer([&] {
    return "HTTP/1.1 404 Zásilka nenalezena\r\n"
           "X-Request-Id: req-42\r\n"
           "Server: internal/1.0\r\n"
           "content-type: application/json\r\n"
           "Set-Cookie: sid=abc\r\n"
           "Date: Tue, 01 Apr 2025 10:00:00 GMT\r\n"
           "X-Correlation-Id:   Authorization: Bearer tok123  \r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "Connection: close\r\n\r\n" + body;
  }));
  // The password parameter of the query must come back masked in the record's URL line.
  EXPECT_FALSE(Exchange(raw.Url("/api?user=jan&password=tajne")));
  EXPECT_EQ(Http.GetLastErrorMsg(), "Zásilka nenalezena");
  EXPECT_EQ(Data.Bytes, body);
  // In this record the Server, Set-Cookie and Connection lines are absent, while the remaining
  // headers keep their order. The padded value is trimmed and its token replaced by "***", and the
  // JSON values of "token" and "password" are masked. Data itself still holds the unmasked body.
  ExpectRecord({
      "=== HTTP ERROR (NON-200) ===",
      "Method: GET",
      "URL: " + raw.Url("/api?user=jan&password=***"),
      "DurationMs: *",
      "StatusCode: 404",
      "StatusText: Zásilka nenalezena",
      "Headers:",
      "X-Request-Id: req-42",
      "content-type: application/json",
      "Date: Tue, 01 Apr 2025 10:00:00 GMT",
      "X-Correlation-Id: Authorization: Bearer ***",
      "Content-Length: " + std::to_string(body.size()),
      "Body:",
      R"({"chyba":"zásilka nenalezena","token":"***","password":"***"})",
  });
}

// A phrase that is sent is kept as written; a missing or blank one falls back to the standard
// phrase; a code with no standard phrase gives "HTTP status N". For example 599 gives "HTTP status
// 599".
TEST_F(CommonHttp, ReasonPhraseAsReceivedOrTheStandardOne) {
  Server.Start();
  struct {
    const char* StatusLine;
    bool Ok;
    const char* Error;
  } cases[] = {
      {"HTTP/1.1 418 I'm a teapot", false, "I'm a teapot"},
      {"HTTP/1.1 404", false, "Not Found"},
      {"HTTP/1.1 500 ", false, "Internal Server Error"},
      {"HTTP/1.1 599", false, "HTTP status 599"},
      {"HTTP/1.1 200 Whatever", true, ""},
  };
  // Read by the server thread inside Make for each connection, so each case sets it before its
  // exchange starts.
  std::string statusLine;
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, Answer([&] {
    return statusLine + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  }));
  for (const auto& c : cases) {
    statusLine = c.StatusLine;
    // A fresh wrapper for each case, because an error text outlives a later success. Without it
    // the 200 case would report the previous case's phrase instead of "".
    TCommonHttp fresh;
    fresh.OnLog = Http.OnLog;
    fresh.SetCaFile(Server.CaFile());
    THttpClient client;
    Data.Clear();
    EXPECT_EQ(fresh.DownloadPage(client, raw.Url("/"), hmGET, Data), c.Ok) << c.StatusLine;
    EXPECT_EQ(fresh.GetLastErrorMsg(), c.Error) << c.StatusLine;
  }
}

// A 5000-byte text body is cut to 4096 bytes followed by a marker. A PDF body or one with no
// Content-Type is replaced by a note naming the type, which is empty when none was sent.
TEST_F(CommonHttp, ErrorBodiesAreCutOrSkippedByContentType) {
  Server.Start();
  struct {
    const char* Name;
    std::string Answer;     // status line and headers up to the body
    std::string Body;
    std::string ShownType;  // the Content-Type line of the record, empty when none
    std::string Shown;
  } cases[] = {
      {"long text", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n", std::string(5000, 'x'),
       "Content-Type: text/plain", std::string(4096, 'x') + "... [TRUNCATED]"},
      {"pdf", "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/pdf\r\n", "%PDF-1.4 binary",
       "Content-Type: application/pdf", "[Body skipped: non-text content type: application/pdf]"},
      {"no content type", "HTTP/1.1 502 Bad Gateway\r\n", "no type", "",
       "[Body skipped: non-text content type: ]"},
  };
  // An index shared with the server thread: the loop below advances it before each exchange, and
  // Make reads the matching case.
  size_t current = 0;
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, Answer([&] {
    const auto& c = cases[current];
    return c.Answer + "Server: internal\r\nContent-Length: " + std::to_string(c.Body.size()) +
           "\r\nConnection: close\r\n\r\n" + c.Body;
  }));
  for (current = 0; current < std::size(cases); ++current) {
    const auto& c = cases[current];
    Lines.clear();
    EXPECT_FALSE(Exchange(raw.Url("/"))) << c.Name;
    // Lines from index 7 onward are the header section after "Headers:". In the long-text case
    // they are "Content-Type: text/plain", "Content-Length: 5000", "Body:", then 4096 'x' and the
    // marker. The Server and Connection lines are not among them.
    std::vector<std::string> expected = {"Content-Length: " + std::to_string(c.Body.size()), "Body:", c.Shown};
    if (!c.ShownType.empty()) expected.insert(expected.begin(), c.ShownType);
    ASSERT_GE(Lines.size(), 7u) << c.Name;
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 7, Lines.end()), expected) << c.Name;
  }
}

// ---- transport failures ------------------------------------------------------------------------

// Each reading of the monotonic clock is 125 ms after the previous one.
class TSteppingClock : public Platform::TClock {
 public:
  // With the start at 1000, successive readings give 1125, 1250 and so on. Two readings that
  // bracket an exchange therefore differ by exactly 125.
  int64_t MonotonicMs() override { return fNow += 125; }

 private:
  int64_t fNow = 1000;
};

TEST_F(CommonHttp, ConnectionRefusedGivesTheDetailedErrorAndAnEmptyBody) {
  // A port with no listener, so the connection is refused at once.
  const int port = ClosedPort();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x?apikey=k";
  // The stepping clock is installed only around the exchange and then reset, so later tests use
  // the normal clock.
  Platform::SetClock(std::make_shared<TSteppingClock>());
  const bool ok = Exchange(url, hmPOST);
  Platform::SetClock(nullptr);
  EXPECT_FALSE(ok);
  const std::string msg = Http.GetLastErrorMsg();
  // libcurl's own detail, not just the short text of its error code.
  EXPECT_NE(msg.find(std::to_string(port)), std::string::npos) << msg;
  // A transport failure writes the EXCEPTION form: a Message line in place of the status lines.
  // The apikey value is masked, and an empty body line follows "Body:".
  ExpectRecord({
      "=== HTTP ERROR (EXCEPTION) ===",
      "Method: POST",
      "URL: https://127.0.0.1:" + std::to_string(port) + "/x?apikey=***",
      "DurationMs: 125",  // from the start of the exchange to the failure
      "Message: " + msg,
      "Body:",
      "",
  });
}

// The server announces 500 bytes and sends fewer, then the handler returns and the connection
// closes. The wrapper fails but keeps the bytes that did arrive.
TEST_F(CommonHttp, ServerClosingMidAnswerKeepsAndShowsThePartialBody) {
  Server.Start();
  const std::string partial = R"({"password":"tajne","note":"začátek)";
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, Answer([&] {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 500\r\n\r\n" + partial;
  }));
  EXPECT_FALSE(Exchange(raw.Url("/")));
  EXPECT_EQ(Data.Bytes, partial);
  const std::string msg = Http.GetLastErrorMsg();
  EXPECT_FALSE(msg.empty());
  // The partial body is shown in the record with its password value masked, even though the JSON
  // is cut off.
  ExpectRecord({
      "=== HTTP ERROR (EXCEPTION) ===",
      "Method: GET",
      "URL: " + raw.Url("/"),
      "DurationMs: *",
      "Message: " + msg,
      "Body:",
      R"({"password":"***","note":"začátek)",
  });
}

// After the headers the server sends nothing for up to 100 × 50 ms = 5 s, ending early once it is
// being destroyed. With a 1 s stall limit the exchange must fail well before 4 s.
TEST_F(CommonHttp, StalledAnswerEndsAfterTheTimeWithoutProgress) {
  Server.Start();
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, [](SSL* s, TRawTlsServer& self) {
    self.ReadHead(s);
    TRawTlsServer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 100 && !self.Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  Http.Limits.StallTimeoutSec = 1;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Exchange(raw.Url("/")));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_NE(Http.GetLastErrorMsg().find("too slow"), std::string::npos) << Http.GetLastErrorMsg();
}

// The limit is inclusive: 65536 bytes pass, and 65537 fail with the limit named in the message. At
// most the limit is kept in Data.
TEST_F(CommonHttp, AnswerOverTheSizeLimitEndsTheExchange) {
  Server.Server().Get(R"(/size/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
    r.set_content(std::string(std::stoul(q.matches[1]), 'z'), "text/plain");
  });
  Server.Start();
  Http.Limits.MaxBodySize = 65536;
  EXPECT_TRUE(Exchange(Url("/size/65536")));
  EXPECT_EQ(Data.Size(), 65536u);
  EXPECT_TRUE(Lines.empty());

  EXPECT_FALSE(Exchange(Url("/size/65537")));
  EXPECT_EQ(Http.GetLastErrorMsg(), "The answer is larger than the limit of 65536 bytes; the transfer was stopped");
  EXPECT_LE(Data.Size(), 65536u);
  ASSERT_EQ(Lines.size(), 7u);
  EXPECT_EQ(Lines[0], "=== HTTP ERROR (EXCEPTION) ===");
  EXPECT_EQ(Lines[4], "Message: " + Http.GetLastErrorMsg());
}

TEST_F(CommonHttp, NothingIsSentForHeadOrAnUnknownMethod) {
  int requests = 0;
  // Counts every request that reaches the server at all. Unhandled lets routing go on, so the
  // count does not change the answer.
  Server.Server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++requests;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  Server.Start();
  // HEAD is rejected, as is a method value with no name, before any connection is made.
  for (auto [method, name] : {std::pair{hmHEAD, "HEAD"}, {static_cast<THttpMethod>(3), "UNKNOWN"}}) {
    Lines.clear();
    EXPECT_FALSE(Exchange(Url("/"), method)) << name;
    EXPECT_EQ(Http.GetLastErrorMsg(), std::string("The HTTP method ") + name + " is not supported; nothing was sent");
    ASSERT_EQ(Lines.size(), 7u);
    EXPECT_EQ(Lines[1], std::string("Method: ") + name);
  }
  EXPECT_EQ(requests, 0);
}

// ---- stop requests -----------------------------------------------------------------------------

// Holds the answer for up to 30 s after the request has arrived.
void HoldAnswer(SSL* S, TRawTlsServer& Self) {
  // Reading the head counts the request. The wait then lasts up to 600 × 50 ms = 30 s, ending
  // early when the server is being destroyed.
  Self.ReadHead(S);
  for (int i = 0; i < 600 && !Self.Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Announces a body of 1000 bytes and sends one byte every 200 ms: never slow enough for the
// stall limit, never done within the test.
void TrickleAnswer(SSL* S, TRawTlsServer& Self) {
  // The announced 1000 bytes at one per 200 ms would take 200 s. Data keeps moving, so only a stop
  // request can end the exchange in time.
  Self.ReadHead(S);
  TRawTlsServer::Send(S, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  for (int i = 0; i < 1000 && !Self.Stopping(); ++i) {
    // A failed write means the client has gone, so the handler stops at once.
    if (SSL_write(S, "x", 1) != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Each case blocks the exchange at a different stage: TCP connect, TLS handshake, waiting for an
// answer, a slow body, and a stop raised before the exchange begins.
TEST_F(CommonHttp, StopRequestEndsEveryWaitWithinASecond) {
  ::signal(SIGPIPE, SIG_IGN);  // the servers may still write after the client has gone
  Server.Start();
  struct {
    const char* Name;
    TRawTlsServer::THandler Handler;  // null: a silent port instead of a TLS server
    bool FullQueue;
    int StopAfterMs;
    bool Sent;  // whether the request reaches the server before the stop
  } cases[] = {
      {"connect unanswered", nullptr, true, 1000, false},
      {"handshake unanswered", nullptr, false, 1000, false},
      {"answer held", &HoldAnswer, false, 1000, true},
      {"bytes trickling", &TrickleAnswer, false, 1000, true},
      {"stop before the exchange", &HoldAnswer, false, 0, false},
  };
  for (const auto& c : cases) {
    Lines.clear();
    // Exactly one of the two is built per case, and both are destroyed at the end of the
    // iteration, which releases the held handlers.
    std::optional<TRawTlsServer> raw;
    std::optional<TSilentPort> silent;
    if (c.Handler)
      raw.emplace(Certs().ServerCert, Certs().ServerKey, c.Handler);
    else
      silent.emplace(c.FullQueue);
    const std::string url = raw ? raw->Url("/") : silent->Url();
    // The exchange runs with a stop raised after StopAfterMs. The result reports whether the
    // exchange succeeded and how long it took to end after the stop.
    const TStoppedRun run = RunStoppedExchange(Http, c.StopAfterMs, [&] { return Exchange(url, hmPOST); });
    // The latency is stored as a test property so it appears in the test report for each case.
    RecordProperty(std::string("stop latency ms, ") + c.Name, static_cast<int>(run.LatencyMs));
    EXPECT_FALSE(run.Ok) << c.Name;
    EXPECT_LT(run.LatencyMs, StopBoundMs) << c.Name;
    EXPECT_EQ(Http.GetLastErrorMsg(), TCommonHttp::StoppedText) << c.Name;
    if (raw) {
      // The request reaches the server only in the cases where the connection and handshake
      // complete before the stop, so the count is 1 there and 0 otherwise.
      EXPECT_EQ(raw->Requests(), c.Sent ? 1 : 0) << c.Name;
    }
    ASSERT_EQ(Lines.size(), 7u) << c.Name;
    EXPECT_EQ(Lines[4], std::string("Message: ") + TCommonHttp::StoppedText) << c.Name;
  }
}

// Without a predicate of its own the wrapper follows the process's stop request, which cannot
// be taken back: hence a child process.
TEST_F(CommonHttp, ProcessStopRequestIsTheDefault) {
  // The threadsafe style runs the child by re-executing the test binary instead of forking a
  // process that already runs server threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only when the exchange failed with the stopped text within the bound. _Exit
  // skips destructors, so the held server thread is never joined in the child.
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_IGN);
        Server.Start();
        TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey, &HoldAnswer);
        // Measured from the request itself: a loaded machine may start the stopper late.
        std::chrono::steady_clock::time_point stoppedAt;  // read after the join
        std::thread stopper([&stoppedAt] {
          // The stop comes 500 ms in, while HoldAnswer is keeping the answer back, and stoppedAt
          // is taken just before the request.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          stoppedAt = std::chrono::steady_clock::now();
          Platform::RequestStop();
        });
        const bool ok = Exchange(raw.Url("/"), hmPOST);
        const auto end = std::chrono::steady_clock::now();
        stopper.join();
        const auto latency = end - stoppedAt;
        std::_Exit(!ok && Http.GetLastErrorMsg() == TCommonHttp::StoppedText &&
                           latency < std::chrono::milliseconds(StopBoundMs)
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- certificates and protocols ----------------------------------------------------------------

TEST_F(CommonHttp, UntrustedOrMismatchedCertificatesAreRefused) {
  // Two ways to fail before any request: a certificate no CA vouches for, and a trusted
  // certificate served on an address it does not name.
  Server.Start();
  TTempDir dir;
  std::string err;
  // The untrusted certificate and its key are written as untrusted.pem and untrusted-key.pem
  // inside dir, the paths the first case uses.
  ASSERT_TRUE(MakeUntrustedCertificate(dir.Path(), &err)) << err;
  struct {
    const char* Name;
    std::string Cert, Key, Address, Reason;
  } cases[] = {
      {"self-signed", dir / "untrusted.pem", dir / "untrusted-key.pem", "127.0.0.1", "certificate problem"},
      // Trusted CA, but the certificate names 127.0.0.1 and localhost only.
      {"other host", Certs().ServerCert, Certs().ServerKey, "127.0.0.2", "subject name"},
  };
  for (const auto& c : cases) {
    Lines.clear();
    TRawTlsServer raw(c.Cert, c.Key, Answer([] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }),
                      c.Address);
    EXPECT_FALSE(Exchange(raw.Url("/"))) << c.Name;
    EXPECT_NE(Http.GetLastErrorMsg().find(c.Reason), std::string::npos) << Http.GetLastErrorMsg();
    // The client refused during the handshake, so no request head ever reached the server.
    EXPECT_EQ(raw.Requests(), 0) << c.Name;
    EXPECT_EQ(Lines.size(), 7u) << c.Name;
  }
}

// True when an OpenSSL client that allows only TLS 1.1 completes a handshake with the server.
bool SpeaksTls11(int Port) {
  // The client is pinned to TLS 1.1 and given security level 0, so it can only succeed against a
  // server that also allows TLS 1.1.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // A failed connect leaves ok false, and the socket is closed either way.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    SSL* s = SSL_new(ctx);
    SSL_set_fd(s, fd);
    // Success also requires the negotiated version to be 1.1, not just any completed handshake.
    ok = SSL_connect(s) == 1 && SSL_version(s) == TLS1_1_VERSION;
    SSL_shutdown(s);
    SSL_free(s);
  }
  ::close(fd);
  SSL_CTX_free(ctx);
  return ok;
}

// The raw server is capped at TLS 1.1, and the wrapper must refuse it during the handshake.
TEST_F(CommonHttp, ServerOfferingOnlyTls11IsRefused) {
  Server.Start();
  TRawTlsServer raw(Certs().ServerCert, Certs().ServerKey,
                    Answer([] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }), "127.0.0.1",
                    TLS1_1_VERSION);
  // Some OpenSSL builds cannot speak TLS 1.1 at all; the test then has nothing to show.
  if (!SpeaksTls11(raw.Port())) GTEST_SKIP() << "OpenSSL here cannot be made to speak TLS 1.1";
  // The server counts the check's own handshake once it is through with it.
  for (int i = 0; i < 200 && raw.Handshakes() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(raw.Handshakes(), 1);
  EXPECT_FALSE(Exchange(raw.Url("/")));
  // Still 1: the wrapper's handshake never completed, so the server counted nothing new.
  EXPECT_EQ(raw.Handshakes(), 1);
  EXPECT_EQ(raw.Requests(), 0);
  EXPECT_NE(Http.GetLastErrorMsg().find("protocol version"), std::string::npos) << Http.GetLastErrorMsg();
  EXPECT_FALSE(Http.GetLastErrorMsg().empty());
  EXPECT_EQ(Lines.size(), 7u);
}

// ---- the form ----------------------------------------------------------------------------------

struct TParsedPart {
  // One part of a form as the server saw it; defaulted equality lets whole vectors of parts be
  // compared.
  std::string Name, FileName, ContentType, Content;
  bool operator==(const TParsedPart&) const = default;
};

// Printed with the content's size rather than its bytes, since one part holds binary data.
void PrintTo(const TParsedPart& P, std::ostream* Os) {
  *Os << "{" << P.Name << ", " << P.FileName << ", " << P.ContentType << ", " << P.Content.size() << " bytes}";
}

TEST_F(CommonHttp, MultipartBodyAsTheServerParsedIt) {
  std::vector<TParsedPart> parts;
  std::string contentType;
  // The header callback opens a new entry for each part, and the content callback appends to the
  // newest one. Headers always come before their content, so back() is never taken on an empty
  // vector.
  Server.Server().Post("/form", [&](const httplib::Request& q, httplib::Response& r, const httplib::ContentReader& read) {
    parts.clear();
    contentType = q.get_header_value("Content-Type");
    read(
        [&](const httplib::MultipartFormData& f) {
          parts.push_back({f.name, f.filename, f.content_type, ""});
          return true;
        },
        [&](const char* d, size_t n) {
          parts.back().Content.append(d, n);
          return true;
        });
    r.set_content("ok", "text/plain");
  });
  Server.Start();

  TTempDir dir;
  // The bytes include a NUL, CRLF, boundary-like text and non-UTF-8 bytes. Dropping one byte
  // removes only the literal's terminating NUL, not the embedded one.
  const char binary[] = "binary\0\r\n--boundary-like\r\n\xFF\xFE end";
  const std::string bytes(binary, sizeof binary - 1);
  const std::string xml = dir.Write("dávka 1.xml", "<a>ž</a>");
  const std::string archive = dir.Write("order.7z", bytes);

  Http.ClearMime(true);
  Http.SetMime("user", "jan");
  Http.SetMime("heslo", "tajné heslo");
  Http.SetMime("empty", "");
  Http.SetMime("akce", "1");
  Http.SetFileMime("soubor", xml);
  Http.SetFileMime("archiv", archive);
  int64_t sent = 0, total = 0;
  // Progress may be reported many times; the largest sent count and the last total are kept.
  Http.OnUploadProgress = [&](int64_t Sent, int64_t Total) {
    sent = std::max(sent, Sent);
    total = Total;
  };
  EXPECT_TRUE(Exchange(Url("/form"), hmPOST)) << Http.GetLastErrorMsg();
  Http.OnUploadProgress = nullptr;
  // The whole form was reported as sent.
  EXPECT_GT(total, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(sent, total);
  EXPECT_EQ(Data.Bytes, "ok");
  EXPECT_TRUE(StartsWith(contentType, "multipart/form-data; boundary=")) << contentType;
  // Parts arrive in the order they were set. File parts carry their base file name, with
  // application/xml for .xml and application/octet-stream for .7z.
  EXPECT_EQ(parts, (std::vector<TParsedPart>{
                       {"user", "", "", "jan"},
                       {"heslo", "", "", "tajné heslo"},
                       {"empty", "", "", ""},
                       {"akce", "", "", "1"},
                       {"soubor", "dávka 1.xml", "application/xml", "<a>ž</a>"},
                       {"archiv", "order.7z", "application/octet-stream", bytes},
                   }));

  // The next exchange sends only its own fields.
  Http.ClearMime(true);
  // After ClearMime only this field is sent; the check below shows the earlier parts are gone.
  Http.SetMime("a", "b");
  EXPECT_TRUE(Exchange(Url("/form"), hmPOST));
  EXPECT_EQ(parts, (std::vector<TParsedPart>{{"a", "", "", "b"}}));
}

// A large volume goes out at once: waiting for "100 Continue" would hold every upload back
// by about a second on a server that does not answer it.
TEST_F(CommonHttp, LargeFilePartIsSentWithoutWaitingForContinue) {
  // The starting text differs from "", so an empty result shows the handler ran and found no
  // Expect header.
  std::string expect = "not seen";
  size_t received = 0;
  Server.Server().Post("/upload", [&](const httplib::Request& q, httplib::Response& r) {
    expect = q.get_header_value("Expect");
    for (const auto& f : q.files) received += f.second.content.size();
    r.set_content("ok", "text/plain");
  });
  Server.Start();
  TTempDir dir;
  // 2 << 20 is 2 MiB, a size large enough that a client might otherwise ask for "100 Continue".
  const std::string volume = dir.Write("a.7z.001", std::string(2 << 20, 'v'));
  Http.ClearMime(true);
  Http.SetFileMime("soubor", volume);
  EXPECT_TRUE(Exchange(Url("/upload"), hmPOST)) << Http.GetLastErrorMsg();
  EXPECT_EQ(expect, "");
  EXPECT_EQ(received, static_cast<size_t>(2 << 20));
}

// One client object serving two POSTs in turn: each sends its own form and headers, and
// nothing of the first stays behind (the address sanitizer would see a leak).
TEST_F(CommonHttp, OneClientServesTwoPostsInTurn) {
  std::vector<std::string> bodies;
  Server.Server().Post("/form", [&](const httplib::Request& q, httplib::Response& r) {
    std::string fields;
    for (const auto& f : q.files) fields += f.first + "=" + f.second.content + ";";
    bodies.push_back(fields + "expect=" + q.get_header_value("Expect"));
    r.set_content("ok", "text/plain");
  });
  Server.Start();
  TTempDir dir;
  // The same client object serves both POSTs, so any state it keeps between calls is exercised.
  THttpClient client;
  Http.ClearMime(true);
  Http.SetMime("krok", "1");
  Http.SetFileMime("soubor", dir.Write("a.xml", "<a/>"));
  Data.Clear();
  EXPECT_TRUE(Http.DownloadPage(client, Url("/form"), hmPOST, Data)) << Http.GetLastErrorMsg();
  Http.ClearMime(true);
  Http.SetMime("krok", "3");
  Data.Clear();
  EXPECT_TRUE(Http.DownloadPage(client, Url("/form"), hmPOST, Data)) << Http.GetLastErrorMsg();
  EXPECT_EQ(Data.Bytes, "ok");
  // The second request has no file part and no Expect value, showing the first form and headers
  // were not carried over.
  EXPECT_EQ(bodies, (std::vector<std::string>{"krok=1;soubor=<a/>;expect=", "krok=3;expect="}));
}

// A file part that cannot be read fails with its reason before anything is sent; a FIFO
// without a writer among them, which a plain open would wait for for ever.
TEST_F(CommonHttp, UnreadableFileFailsBeforeAnythingIsSent) {
  int requests = 0;
  Server.Server().Post("/form", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  Server.Start();
  TTempDir dir;
  // A FIFO that no process opens for writing.
  ASSERT_EQ(::mkfifo((dir / "s.xml").c_str(), 0600), 0);
  const struct {
    std::string Path, Error;
  } cases[] = {
      {"/nonexistent/dir/order.7z", "Cannot open file \"/nonexistent/dir/order.7z\": " + Platform::ErrorText(ENOENT)},
      {dir / "s.xml", "Cannot open file \"" + dir / "s.xml" + "\": " + MsgNotRegularFifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    Lines.clear();
    Http.ClearMime(true);
    Http.SetMime("user", "jan");
    Http.SetFileMime("soubor", c.Path);
    EXPECT_FALSE(Exchange(Url("/form"), hmPOST));
    EXPECT_EQ(Http.GetLastErrorMsg(), c.Error);
    EXPECT_EQ(requests, 0);
    ASSERT_EQ(Lines.size(), 7u);
    EXPECT_EQ(Lines[4], "Message: " + Http.GetLastErrorMsg());
  }
}

// Resident memory of this process in KiB ("VmRSS:", "VmHWM:").
long StatusKiB(const std::string& Field) {
  // The matching line is parsed after the field name, and stol skips the padding spaces. The
  // result is -1 when the field is missing.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Field, 0) == 0) return std::stol(line.substr(Field.size()));
  return -1;
}

TEST_F(CommonHttp, FilePartStreamsFromDiskWithoutGrowingMemoryByItsSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under a sanitizer the peak would also count memory held in quarantine.
  GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine, so the peak says nothing here";
#endif
  size_t received = 0;
  // The server counts the bytes without storing them, so its own memory does not grow with the
  // file.
  Server.Server().Post("/upload", [&](const httplib::Request&, httplib::Response& r, const httplib::ContentReader& read) {
    read([](const httplib::MultipartFormData&) { return true; },
         [&](const char*, size_t n) {
           received += n;
           return true;
         });
    r.set_content("ok", "text/plain");
  });
  Server.Start();
  // A sparse file: quick to make, read like any other. The full 150 MiB figure comes from
  // bench/uCommonHttp_upload_bench.
  TTempDir dir;
  const std::string path = dir / "volume.7z.001";
  // 32 << 20 = 33554432 bytes. ftruncate below extends an empty file to that size without writing
  // any data.
  const off_t size = off_t(32) << 20;
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  Http.ClearMime(true);
  Http.SetFileMime("soubor", path);

  // The peak is reset to the present size, so what follows sets it.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKiB("VmRSS:");
  // Writing "5" to clear_refs should lower the peak to the present size. If the peak stays more
  // than 1 MiB above it, the reset did not work.
  if (StatusKiB("VmHWM:") > before + 1024) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
  EXPECT_TRUE(Exchange(Url("/upload"), hmPOST)) << Http.GetLastErrorMsg();
  const long growth = StatusKiB("VmHWM:") - before;
  EXPECT_EQ(received, static_cast<size_t>(size));
  // 8 MiB is a quarter of the file, so reading the whole file into memory would exceed it.
  EXPECT_LT(growth, 8 * 1024) << "peak grew by " << growth << " KiB for a 32 MiB file";
}

// ---- proxy -------------------------------------------------------------------------------------

// Proxy variables of the environment, set for one test and restored after it.
class TProxyEnvironment {
 public:
  // The previous value of each variable (or its absence) is saved in the same order as Names
  // before all are overwritten.
  explicit TProxyEnvironment(const std::string& Value) {
    for (const char* n : Names) {
      const char* old = std::getenv(n);
      fOld.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(n, Value.c_str(), 1);
    }
  }
  // Each variable is restored by index, either to its old value or removed when it had none.
  ~TProxyEnvironment() {
    for (size_t i = 0; i < std::size(Names); ++i) {
      if (fOld[i])
        ::setenv(Names[i], fOld[i]->c_str(), 1);
      else
        ::unsetenv(Names[i]);
    }
  }

 private:
  static constexpr const char* Names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  std::vector<std::optional<std::string>> fOld;
};

// Every proxy test gets a started test server that answers /ok with "via".
class CommonHttpProxy : public CommonHttp {
 protected:
  void SetUp() override {
    CommonHttp::SetUp();
    Server.Server().Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("via", "text/plain"); });
    Server.Start();
  }
  // The CONNECT line a proxy should see for a tunnel to the test server.
  std::string Connect() const { return "CONNECT 127.0.0.1:" + std::to_string(Server.Port()) + " HTTP/1.1"; }
};

TEST_F(CommonHttpProxy, TunnelsThroughAProxyInTheSchemeItAsksFor) {
  struct {
    const char* Name;
    TProxyScheme Scheme;
    std::string Host, User, Password;
    // NTLM needs two messages on the same connection after the proxy's first refusal.
    int NtlmMessages;  // type 1 and type 3, on one connection
  } cases[] = {
      {"no credentials asked", TProxyScheme::psNone, "127.0.0.1", "", "", 0},
      // The option parser hands an IPv6 address over without its brackets.
      {"an IPv6 address", TProxyScheme::psNone, "::ffff:127.0.0.1", "", "", 0},
      {"credentials given, none asked", TProxyScheme::psNone, "127.0.0.1", "proxyuser", "tajné:heslo", 0},
      {"Basic", TProxyScheme::psBasic, "127.0.0.1", "proxyuser", "tajné:heslo", 0},
      {"Digest", TProxyScheme::psDigest, "127.0.0.1", "proxyuser", "tajné:heslo", 0},
      {"NTLM", TProxyScheme::psNtlm, "127.0.0.1", "proxyuser", "Heslo-2026", 2},
      {"NTLM with a domain", TProxyScheme::psNtlm, "127.0.0.1", "FIRMA\\proxyuser", "Heslo-2026", 2},
  };
  for (const auto& c : cases) {
    Lines.clear();
    TConnectProxy proxy(c.Scheme, c.User, c.Password);
    // The proxy port is passed as text, as it would come from an option.
    Http.SetOptions(true, c.Host, std::to_string(proxy.Port()), c.User, c.Password);
    EXPECT_TRUE(Exchange(Url("/ok"))) << c.Name << ": " << Http.GetLastErrorMsg();
    EXPECT_EQ(Data.Bytes, "via") << c.Name;
    EXPECT_TRUE(Lines.empty()) << c.Name;
    auto seen = proxy.Requests();
    ASSERT_FALSE(seen.empty()) << c.Name;
    // Every request the proxy saw is a CONNECT to the test server; the last one opens the tunnel.
    for (const auto& r : seen) EXPECT_EQ(r.Line, Connect()) << c.Name;
    EXPECT_TRUE(seen.back().Tunnelled) << c.Name;
    // Credentials go only to a proxy that asks for them, and only in the scheme it asks for.
    EXPECT_EQ(seen.front().Authorization, "") << c.Name;
    if (c.Scheme == TProxyScheme::psNone) {
      EXPECT_EQ(seen.size(), 1u) << c.Name;
    } else if (c.Scheme == TProxyScheme::psBasic) {
      EXPECT_EQ(seen.back().Authorization, "Basic " + Base64(c.User + ":" + c.Password)) << c.Name;
    } else if (c.Scheme == TProxyScheme::psDigest) {
      EXPECT_EQ(seen.back().Authorization.rfind("Digest ", 0), 0u) << c.Name;
    }
    if (c.NtlmMessages) {
      // Three requests: the bare CONNECT, type 1, and type 3 with the user name. Types 1 and 3
      // must share one connection for the handshake to hold.
      ASSERT_EQ(seen.size(), 3u) << c.Name;
      EXPECT_EQ(seen[1].NtlmMessage, 1) << c.Name;
      EXPECT_EQ(seen[2].NtlmMessage, 3) << c.Name;
      EXPECT_EQ(seen[2].NtlmUser, c.User) << c.Name;
      EXPECT_EQ(seen[1].Connection, seen[2].Connection) << c.Name;
    }
  }
}

TEST_F(CommonHttpProxy, RefusedOrMissingProxyCredentialsFailWithoutShowingThePassword) {
  struct {
    const char* Name;
    TProxyScheme Scheme;
    std::string User, Password, Given;  // the proxy's password, and the one the client gives
  } cases[] = {
      {"Basic, wrong password", TProxyScheme::psBasic, "proxyuser", "right", "wrong-secret"},
      {"Digest, wrong password", TProxyScheme::psDigest, "proxyuser", "right", "wrong-secret"},
      {"NTLM, wrong password", TProxyScheme::psNtlm, "proxyuser", "right", "wrong-secret"},
      // Without credentials there is nothing to offer but a Kerberos ticket: never an empty
      // Basic or an anonymous NTLM.
      {"Basic, none given", TProxyScheme::psBasic, "proxyuser", "right", ""},
      {"Digest, none given", TProxyScheme::psDigest, "proxyuser", "right", ""},
      {"NTLM, none given", TProxyScheme::psNtlm, "proxyuser", "right", ""},
  };
  for (const auto& c : cases) {
    Lines.clear();
    TConnectProxy proxy(c.Scheme, c.User, c.Password);
    // With no password given, the user name is left empty too, so the client has no credentials at
    // all.
    const std::string user = c.Given.empty() ? "" : c.User;
    Http.SetOptions(true, "127.0.0.1", std::to_string(proxy.Port()), user, c.Given);
    EXPECT_FALSE(Exchange(Url("/ok"))) << c.Name;
    // A refused proxy shows as 407 in the error text, and no request gets tunnelled.
    EXPECT_NE(Http.GetLastErrorMsg().find("407"), std::string::npos) << c.Name << ": " << Http.GetLastErrorMsg();
    auto seen = proxy.Requests();
    ASSERT_FALSE(seen.empty()) << c.Name;
    for (const auto& r : seen) {
      EXPECT_FALSE(r.Tunnelled) << c.Name;
      if (c.Given.empty()) {
        EXPECT_EQ(r.Authorization, "") << c.Name;
      }
    }
    ASSERT_FALSE(Lines.empty()) << c.Name;
    // The wrong password must not appear in any record line.
    for (const auto& l : Lines) EXPECT_EQ(l.find("wrong-secret"), std::string::npos) << l;
  }
}

// The environment points at the proxy, and an earlier call had enabled it. After the switch-off,
// no request may reach the proxy.
TEST_F(CommonHttpProxy, SwitchedOffMeansNoProxyEvenFromTheEnvironment) {
  TConnectProxy proxy;
  TProxyEnvironment env("http://127.0.0.1:" + std::to_string(proxy.Port()));
  Http.SetOptions(true, "127.0.0.1", std::to_string(proxy.Port()), "", "");
  Http.SetOptions(false, "127.0.0.1", std::to_string(proxy.Port()), "u", "p");
  EXPECT_TRUE(Exchange(Url("/ok"))) << Http.GetLastErrorMsg();
  EXPECT_TRUE(proxy.Requests().empty());
}

// Bad settings are reported as one record line before any connection is made, with the same text
// as the error message.
TEST_F(CommonHttpProxy, UnusableProxySettingsGiveTheSingleProxyLine) {
  struct {
    std::string Host, Port, Error;
  } cases[] = {
      {"", "8080", "The proxy host is empty"},
      {"127.0.0.1", "0", "The proxy port 0 is outside 1 to 65535"},
      {"127.0.0.1", "70000", "The proxy port 70000 is outside 1 to 65535"},
  };
  for (const auto& c : cases) {
    Lines.clear();
    Http.SetOptions(true, c.Host, c.Port, "u", "p");
    EXPECT_FALSE(Exchange(Url("/ok"))) << c.Error;
    EXPECT_EQ(Http.GetLastErrorMsg(), c.Error);
    EXPECT_EQ(Lines, std::vector<std::string>{"Proxy setup error: " + c.Error});
  }
}

// An enabled proxy with a non-numeric port throws a conversion error while the options are set. A
// disabled proxy's port is not converted, so nothing is thrown.
TEST(CommonHttpOptions, NonNumericProxyPortRaisesTheConversionError) {
  for (const char* port : {"abc", "", "80a", "8 0", "0x50"}) {
    TCommonHttp http;
    try {
      http.SetOptions(true, "proxy", port, "u", "p");
      ADD_FAILURE() << "no error for '" << port << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + port + "' is not a valid integer value");
    }
    EXPECT_NO_THROW(http.SetOptions(false, "proxy", port, "u", "p")) << port;
  }
}

// ---- where the record goes ---------------------------------------------------------------------

// Runs in a fresh current directory and restores the old one.
class TInDirectory {
 public:
  // The old directory is taken before the change so the destructor can return to it.
  explicit TInDirectory(const std::string& Dir) : fOld(Platform::CurrentDirectory()) {
    if (::chdir(Dir.c_str()) != 0) ADD_FAILURE() << "chdir " << Dir;
  }
  // The return is best effort; failure is ignored in a destructor.
  ~TInDirectory() { (void)::chdir(fOld.c_str()); }

 private:
  std::string fOld;
};

// With no OnLog set, records go to client.TCommonHttp.log in the current directory. Two failed
// exchanges of 7 lines each give 14 lines, with the second banner at index 7.
TEST(CommonHttpLog, WithoutAReceiverTheRecordIsAppendedToTheFallbackFile) {
  const std::string url = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  TTempDir dir;
  TInDirectory in(dir.Path());
  TCommonHttp http;
  for (int i = 0; i < 2; ++i) {
    THttpClient c;
    TMemoryStream d;
    EXPECT_FALSE(http.DownloadPage(c, url, hmGET, d));
  }
  auto lines = Lines(ReadText(dir / "client.TCommonHttp.log"));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "=== HTTP ERROR (EXCEPTION) ===");
  EXPECT_EQ(lines[4].rfind("Message: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[7], "=== HTTP ERROR (EXCEPTION) ===");
  // The last error is the second exchange's (curl's text names the milliseconds it took).
  EXPECT_EQ(lines[11], "Message: " + http.GetLastErrorMsg());
}

TEST(CommonHttpLog, AFailingSinkChangesNothingElse) {
  const std::string url = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  TTempDir dir;
  // A directory with the log file's name makes the fallback file impossible to open.
  ASSERT_TRUE(Platform::CreateDir(dir / "client.TCommonHttp.log"));  // the file cannot be written
  TInDirectory in(dir.Path());
  struct {
    const char* Name;
    TCommonHttpLogEvent Receiver;
  } cases[] = {
      {"unwritable fallback file", nullptr},
      {"receiver that throws", [](const std::string&, bool) { throw std::runtime_error("log full"); }},
  };
  for (const auto& c : cases) {
    TCommonHttp http;
    http.OnLog = c.Receiver;
    THttpClient client;
    TMemoryStream d;
    bool ok = true;
    // Neither an unwritable file nor a throwing receiver may escape DownloadPage, and the exchange
    // still reports its own failure.
    EXPECT_NO_THROW(ok = http.DownloadPage(client, url, hmGET, d)) << c.Name;
    EXPECT_FALSE(ok) << c.Name;
    EXPECT_FALSE(http.GetLastErrorMsg().empty()) << c.Name;
  }
}

}  // namespace
