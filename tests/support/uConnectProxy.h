// A small forward proxy on loopback that only tunnels (CONNECT), optionally demanding proxy
// credentials in one scheme (Basic, Digest or NTLM, checked against a known password), and
// remembers what it was asked, so tests can prove how a client used it. Builds on Linux and
// for Windows (run under Wine).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uProxyAuth.h"

namespace TestSupport {

enum class TProxyScheme { psNone, psBasic, psDigest, psNtlm };

class TConnectProxy {
 public:
  // With a non-empty User every CONNECT must carry "Proxy-Authorization: Basic" for
  // User:Password, otherwise it is answered with 407.
  explicit TConnectProxy(const std::string& User = "", const std::string& Password = "");
  // Demands Scheme. Digest: MD5 with qop "auth". NTLM: an NTLMv2 answer made with Password
  // for User ("DOMAIN\user" also checks the domain), on the connection that got the challenge.
  TConnectProxy(TProxyScheme Scheme, const std::string& User, const std::string& Password);
  ~TConnectProxy();
  TConnectProxy(const TConnectProxy&) = delete;
  TConnectProxy& operator=(const TConnectProxy&) = delete;

  int Port() const { return fPort; }

  struct TRequest {
    std::string Line;           // "CONNECT 127.0.0.1:443 HTTP/1.1"
    std::string Authorization;  // value of Proxy-Authorization, empty when absent
    int Connection = 0;         // which connection it came on, from 1
    int NtlmMessage = 0;        // the NTLM message it carried (1 or 3), 0 for none
    std::string NtlmUser;       // user and domain of an NTLM answer ("DOMAIN\user")
    bool Tunnelled = false;     // credentials accepted and the target reached
  };
  std::vector<TRequest> Requests() const;

 private:
  void AcceptLoop();
  void Serve(intptr_t Client, int Connection);
  // The answer to a CONNECT whose credentials do not (yet) pass: a 407 with the challenge.
  // Empty when they pass. Close: the connection ends after the answer.
  std::string Judge(TRequest& Request, std::string& ServerChallenge, bool& Close);

  TProxyScheme fScheme = TProxyScheme::psNone;
  std::string fUser, fPassword;
  std::string fNonce;  // Digest
  intptr_t fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fAcceptThread;
  mutable std::mutex fLock;
  std::vector<TRequest> fRequests;
  std::vector<std::thread> fWorkers;
  int fConnections = 0;
};

}  // namespace TestSupport
