#include "platform/uStopRequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/uPlatform.h"

namespace Platform {

namespace {
std::atomic<bool> Stop{false};
std::atomic<bool> Installed{false};
std::mutex WakeLock;
std::condition_variable Wake;
}  // namespace

void InstallStopRequestHandler() {
  if (Installed.exchange(true)) return;
  InstallStopRequestSources();
}

bool StopRequested() { return Stop; }

void RequestStop() {
  {
    std::lock_guard<std::mutex> g(WakeLock);
    Stop = true;
  }
  Wake.notify_all();
}

void SleepUnlessStopped(int Milliseconds) {
  // Without the handler nothing can wake us early: sleep through the (replaceable) clock.
  if (!Installed) {
    if (!Stop) SleepMs(Milliseconds);
    return;
  }
  std::unique_lock<std::mutex> g(WakeLock);
  Wake.wait_for(g, std::chrono::milliseconds(Milliseconds), [] { return Stop.load(); });
}

}  // namespace Platform
