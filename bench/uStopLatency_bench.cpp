// How long after a stop request an exchange of the HTTP wrapper ends, for each kind of wait
// an exchange can be in. The tests hold the promised bound (a second from the request); this
// prints the figures themselves, also as a share of that bound.
//
//   uStopLatency_bench [ROUNDS] [STOP_AFTER_MS]      (defaults 5 and 500)
//
// Run it beside a load (for i in 1 2 3 4; do (while :; do :; done) & done) to see what a
// busy machine adds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/uCommonHttp.h"
#include "uSilentPort.h"
#include "uStopTiming.h"
#include "uTestHttpsServer.h"

using namespace TestSupport;

namespace {

struct TWait {
  const char* Name;
  std::function<std::string()> Url;  // where the exchange goes
  int StopAfterMs;                   // -1: the bench's own figure
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int stopAfter = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;

  // Held answers and a trickle end when the bench is done with them.
  std::atomic<bool> release{false};
  TTestHttpsServer server;
  server.Server().Post("/held", [&](const httplib::Request&, httplib::Response& r) {
    for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.set_content("late", "text/plain");
  });
  server.Server().Post("/trickle", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(1000, "text/plain", [&](size_t, size_t, httplib::DataSink& Sink) {
      if (release) return false;
      Sink.write("x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    });
  });
  server.Start();
  std::unique_ptr<TSilentPort> full, silent;
  const std::vector<TWait> waits = {
      {"connect unanswered", [&] { return (full = std::make_unique<TSilentPort>(true))->Url(); }, -1},
      {"handshake unanswered", [&] { return (silent = std::make_unique<TSilentPort>())->Url(); }, -1},
      {"answer held", [&] { return server.BaseUrl() + "/held"; }, -1},
      {"bytes trickling", [&] { return server.BaseUrl() + "/trickle"; }, -1},
      {"stop before the exchange", [&] { return server.BaseUrl() + "/held"; }, 0},
  };

  TCommonHttp http;
  http.SetCaFile(server.CaFile());
  http.OnLog = [](const std::string&, bool) {};
  std::printf("stop latency of an exchange, %d rounds, stop %d to %d ms into the exchange; bound %lld ms\n", rounds,
              stopAfter, stopAfter + 99, StopBoundMs);
  std::printf("%-26s %8s %8s %8s %12s\n", "wait", "min ms", "median", "max ms", "max / bound");
  bool allOk = true;
  for (const TWait& w : waits) {
    std::vector<long long> ms;
    for (int i = 0; i < rounds; ++i) {
      const std::string url = w.Url();
      // Spread over a tenth of a second: the exchange asks for a stop between slices of its wait.
      const int after = w.StopAfterMs < 0 ? stopAfter + (i * 37) % 100 : w.StopAfterMs;
      const TStoppedRun run = RunStoppedExchange(http, after, [&] {
        THttpClient client;
        TMemoryStream data;
        http.ClearMime(true);
        http.SetMime("zprava", "Dobrý den");
        return http.DownloadPage(client, url, hmPOST, data);
      });
      allOk = allOk && !run.Ok;
      ms.push_back(run.LatencyMs);
      full.reset();
      silent.reset();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-26s %8lld %8lld %8lld %12.2f\n", w.Name, ms.front(), ms[ms.size() / 2], ms.back(),
                static_cast<double>(ms.back()) / static_cast<double>(StopBoundMs));
  }
  release = true;
  if (!allOk) std::printf("an exchange went through although a stop was requested\n");
  return allOk ? 0 : 1;
}
