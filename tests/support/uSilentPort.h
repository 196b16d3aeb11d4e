// A loopback port that takes connections into its queue and never answers: a TLS handshake
// there waits for a reply that never comes. With Full, one connection already fills the
// queue, so the next connect itself goes unanswered (where the system honours a backlog of 0).
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

class TSilentPort {
 public:
  explicit TSilentPort(bool Full = false);
  ~TSilentPort();
  TSilentPort(const TSilentPort&) = delete;
  TSilentPort& operator=(const TSilentPort&) = delete;
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(fPort) + "/"; }

 private:
  intptr_t fListen = -1;
  intptr_t fFillers[2] = {-1, -1};
  int fPort = 0;
};

}  // namespace TestSupport
