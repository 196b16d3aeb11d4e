// TCommonHttp as the Windows build has it, curl with Schannel under Wine, against the Linux
// sandbox: the sandbox's CA is trusted as the extra CA, a stop request ends a wait within
// a second there too (curl's waits under Schannel are the ones the stop must cut), and a
// proxy that asks for NTLM is answered through the system's own NTLM package (SSPI).
#include <direct.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/uCommonHttp.h"
#include "platform/uPlatform.h"
#include "uConnectProxy.h"
#include "uSandboxProcess.h"
#include "uSilentPort.h"
#include "uStopTiming.h"
#include "uTestSupport.h"

using namespace TestSupport;

namespace {

class CommonHttpWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    Http.OnLog = [this](const std::string& Text, bool) { Lines.push_back(Text); };
    Http.SetCaFile(Sandbox.CaFile());
  }

  // A form POST, as the client's own exchanges are.
  bool Exchange(const std::string& Url) {
    Data.Clear();
    Http.ClearMime(true);
    Http.SetMime("zprava", "Dobrý den");
    THttpClient client;
    return Http.DownloadPage(client, Url, hmPOST, Data);
  }

  TSandbox Sandbox;
  TCommonHttp Http;
  TMemoryStream Data;
  std::vector<std::string> Lines;
};

TEST_F(CommonHttpWindows, SandboxAnswersThroughTheExtraCa) {
  ASSERT_TRUE(Exchange(Sandbox.ProductionUrl() + "/_sandbox/control?rules")) << Http.GetLastErrorMsg();
  EXPECT_EQ(Data.Bytes.rfind("ok", 0), 0u) << Data.Bytes;
  EXPECT_TRUE(Lines.empty());
}

TEST_F(CommonHttpWindows, StopRequestEndsEveryWaitWithinASecond) {
  struct {
    const char* Name;
    bool Silent;  // a port that never answers the handshake; else the sandbox holding its answer
    int StopAfterMs;
  } cases[] = {
      {"handshake unanswered", true, 1000},
      {"answer held", false, 1000},
      {"stop before the exchange", false, 0},
  };
  for (const auto& c : cases) {
    Lines.clear();
    std::optional<TSilentPort> silent;
    if (c.Silent) silent.emplace();
    ASSERT_TRUE(Sandbox.Reset());
    ASSERT_TRUE(Sandbox.StallNext("letter", 20000));
    const std::string url = silent ? silent->Url() : Sandbox.ProductionUrl() + "/kalvio/kalvioApi.php";
    const TStoppedRun run = RunStoppedExchange(Http, c.StopAfterMs, [&] { return Exchange(url); });
    RecordProperty(std::string("stop latency ms, ") + c.Name, static_cast<int>(run.LatencyMs));
    EXPECT_FALSE(run.Ok) << c.Name;
    EXPECT_LT(run.LatencyMs, StopBoundMs) << c.Name;
    EXPECT_EQ(Http.GetLastErrorMsg(), TCommonHttp::StoppedText) << c.Name;
  }
}

// The credentials of -x, in the scheme the proxy asks for: an NTLMv2 answer made by Wine's
// NTLM package, checked against the password by the proxy.
TEST_F(CommonHttpWindows, NtlmProxyIsPassedWithTheCredentialsGiven) {
  TConnectProxy proxy(TProxyScheme::psNtlm, "proxyuser", "Heslo-2026");
  Http.SetOptions(true, "127.0.0.1", std::to_string(proxy.Port()), "proxyuser", "Heslo-2026");
  ASSERT_TRUE(Exchange(Sandbox.ProductionUrl() + "/_sandbox/control?rules")) << Http.GetLastErrorMsg();
  EXPECT_EQ(Data.Bytes.rfind("ok", 0), 0u) << Data.Bytes;
  auto seen = proxy.Requests();
  ASSERT_GE(seen.size(), 2u);
  const auto& answer = seen.back();
  EXPECT_TRUE(answer.Tunnelled);
  EXPECT_EQ(answer.NtlmMessage, 3);
  EXPECT_NE(answer.NtlmUser.find("proxyuser"), std::string::npos) << answer.NtlmUser;
  EXPECT_EQ(seen[seen.size() - 2].NtlmMessage, 1);
  EXPECT_EQ(seen[seen.size() - 2].Connection, answer.Connection);
}

// No credentials given: the client offers the logged-on user's identity. Under Wine the NTLM
// package can begin that negotiation but has no cached credentials to finish it with, so the
// proxy's part is what shows: it is asked with a type 1 message, not left without an answer.
TEST_F(CommonHttpWindows, NtlmProxyWithoutCredentialsGetsTheLoggedOnUsersNegotiation) {
  TConnectProxy proxy(TProxyScheme::psNtlm, "proxyuser", "Heslo-2026");
  Http.SetOptions(true, "127.0.0.1", std::to_string(proxy.Port()), "", "");
  const bool passed = Exchange(Sandbox.ProductionUrl() + "/_sandbox/control?rules");
  auto seen = proxy.Requests();
  bool negotiated = false;
  for (const auto& r : seen) negotiated = negotiated || r.NtlmMessage == 1;
  EXPECT_TRUE(negotiated) << (passed ? "passed" : Http.GetLastErrorMsg());
  EXPECT_EQ(seen.front().Authorization, "") << "nothing before the proxy asks";
}

// Without a receiver the record goes to client.TCommonHttp.log in the current folder, its
// lines ended as Windows text files end them.
TEST(CommonHttpWindowsLog, FallbackFileLinesEndInCrLf) {
  TTempDir dir;
  const std::string old = Platform::CurrentDirectory();
  ASSERT_EQ(_wchdir(Platform::Wide(dir.Path()).c_str()), 0);
  TCommonHttp http;
  THttpClient client;
  TMemoryStream data;
  EXPECT_FALSE(http.DownloadPage(client, "https://127.0.0.1:1/", hmGET, data));
  const std::string text = ReadText(dir.Path() + "\\client.TCommonHttp.log");
  _wchdir(Platform::Wide(old).c_str());
  ASSERT_NE(text.find("=== HTTP ERROR (EXCEPTION) ===\r\n"), std::string::npos) << text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare LF at " << i;
    }
  }
}

}  // namespace
