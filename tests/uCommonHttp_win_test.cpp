// TCommonHttp as the Windows build has it, curl with Schannel under Wine, against the Linux
// sandbox: the sandbox's CA is trusted as the extra CA, and a stop request ends a wait within
// a second there too (curl's waits under Schannel are the ones the stop must cut).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/uCommonHttp.h"
#include "uSandboxProcess.h"
#include "uSilentPort.h"
#include "uStopTiming.h"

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

}  // namespace
