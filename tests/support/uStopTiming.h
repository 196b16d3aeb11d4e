// How long after a stop request an exchange of the HTTP wrapper ends.
#pragma once

#include <chrono>
#include <functional>

namespace TestSupport {

// What the client promises: a stop ends every wait within a second of the request.
inline constexpr long long StopBoundMs = 1000;

struct TStoppedRun {
  bool Ok = false;          // what the exchange returned
  long long LatencyMs = 0;  // from the stop request to the exchange's end
};

// Runs Exchange with a stop requested StopAfterMs from now, asked through Http.StopRequested as
// a worker's predicate is.
template <class THttp>
TStoppedRun RunStoppedExchange(THttp& Http, int StopAfterMs, const std::function<bool()>& Exchange) {
  const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopAfterMs);
  Http.StopRequested = [stopAt] { return std::chrono::steady_clock::now() >= stopAt; };
  TStoppedRun run;
  run.Ok = Exchange();
  const auto end = std::chrono::steady_clock::now();
  Http.StopRequested = nullptr;
  run.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - stopAt).count();
  return run;
}

}  // namespace TestSupport
