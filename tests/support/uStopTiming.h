// How long after a stop request an exchange of the HTTP wrapper ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace TestSupport {

// What the client promises: a stop ends every wait within a second of the request.
inline constexpr long long StopBoundMs = 1000;

struct TStoppedRun {
  bool Ok = false;          // what the exchange returned
  long long LatencyMs = 0;  // from the stop request to the exchange's end
};

// Runs Exchange with Http.Stop set to a stop source of its own, stopped StopAfterMs from now
// (at once for 0) by a thread of its own, as a worker's stop would be.
template <class THttp>
TStoppedRun RunStoppedExchange(THttp& Http, int StopAfterMs, const std::function<bool()>& Exchange) {
  std::stop_source stop;
  Http.Stop = stop.get_token();
  // Measured from the request itself: a loaded machine may start the stopper late.
  std::chrono::steady_clock::time_point stoppedAt = std::chrono::steady_clock::now();
  if (StopAfterMs == 0) stop.request_stop();
  TStoppedRun run;
  std::chrono::steady_clock::time_point end;
  {
    std::jthread stopper([&](std::stop_token Done) {
      if (StopAfterMs == 0) return;
      std::mutex lock;
      std::condition_variable_any wait;
      std::unique_lock<std::mutex> g(lock);
      // An exchange that ends first ends the stopper's wait too.
      wait.wait_for(g, Done, std::chrono::milliseconds(StopAfterMs), [] { return false; });
      if (Done.stop_requested()) return;
      stoppedAt = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    run.Ok = Exchange();
    end = std::chrono::steady_clock::now();
  }  // the stopper is joined: stoppedAt is final
  Http.Stop = {};
  run.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - stoppedAt).count();
  return run;
}

}  // namespace TestSupport
