#include "platform/uStopRequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/uPlatform.h"

namespace Platform {

namespace {
std::atomic<bool> Installed{false};

std::stop_source& Source() {
  static std::stop_source s;
  return s;
}
}  // namespace

void InstallStopRequestHandler() {
  if (Installed.exchange(true)) return;
  InstallStopRequestSources();
}

std::stop_token StopToken() { return Source().get_token(); }

void RequestStop() { Source().request_stop(); }

void SleepUnlessStopped(int Milliseconds, std::stop_token Stop) {
  if (Stop.stop_requested()) return;
  // Without the handler nothing but a test can stop us: sleep through the (replaceable) clock.
  if (!Installed) {
    SleepMs(Milliseconds);
    return;
  }
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> g(lock);
  wake.wait_for(g, Stop, std::chrono::milliseconds(Milliseconds), [] { return false; });
}

}  // namespace Platform
