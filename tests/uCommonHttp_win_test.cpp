// TCommonHttp as the Windows build has it, curl with Schannel under Wine, against the Linux
// sandbox: the sandbox's CA is trusted as the extra CA, and a stop request ends a wait within
// a second there too (curl's waits under Schannel are the ones the stop must cut).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "http/uCommonHttp.h"
#include "uSandboxProcess.h"

using namespace TestSupport;

namespace {

// A port on 127.0.0.1 that takes connections into its queue and never answers: the TLS
// handshake waits for a reply that never comes.
class TSilentPort {
 public:
  TSilentPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    fListen = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fListen, 4);
    int len = sizeof a;
    ::getsockname(fListen, reinterpret_cast<sockaddr*>(&a), &len);
    fPort = ntohs(a.sin_port);
  }
  ~TSilentPort() {
    ::closesocket(fListen);
    WSACleanup();
  }
  std::string Url() const { return "https://localhost:" + std::to_string(fPort) + "/"; }

 private:
  SOCKET fListen = INVALID_SOCKET;
  int fPort = 0;
};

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
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.StopAfterMs);
    Http.StopRequested = [stopAt] { return std::chrono::steady_clock::now() >= stopAt; };
    const bool ok = Exchange(url);
    const auto end = std::chrono::steady_clock::now();
    Http.StopRequested = nullptr;

    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(end - stopAt).count();
    std::printf("[ stop     ] %-26s ended %lld ms after the stop request\n", c.Name, static_cast<long long>(latency));
    EXPECT_FALSE(ok) << c.Name;
    EXPECT_LT(latency, 1000) << c.Name;
    EXPECT_EQ(Http.GetLastErrorMsg(), TCommonHttp::StoppedText) << c.Name;
  }
}

}  // namespace
