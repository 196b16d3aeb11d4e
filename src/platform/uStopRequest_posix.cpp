#include "platform/uStopRequest.h"

#include <signal.h>

#include <thread>

// SIGTERM, SIGINT and SIGHUP, taken by a thread of their own with sigwait.
namespace Platform {

void InstallStopRequestSources() {
  // A reader of our output that went away (a pipe into "head") must not end the run: a
  // write to it then fails with EPIPE, which the console writes ignore.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) RequestStop();
    }
  }).detach();
}

}  // namespace Platform
