/*
 * Opens a loopback TCP listener on a port the system picks, with a backlog of 0, and never accepts
 * from it, so any connection waits in its queue without an answer. With Full, each of the two
 * filler sockets makes a nonblocking connect to that port to occupy the queue, and the constructor
 * then pauses 100 ms before returning. The destructor closes the fillers and then the listener. On
 * Windows, each object starts and ends its own Winsock use.
 */
#include "uSilentPort.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using TSocket = SOCKET;
using TAddressLength = int;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using TSocket = int;
using TAddressLength = socklen_t;
#endif

#include <chrono>
#include <thread>

namespace TestSupport {

namespace {

TSocket NewSocket() {
#ifdef _WIN32
  return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
  // SOCK_CLOEXEC keeps the listener and fillers out of programs that the tests start with fork and
  // exec.
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

void CloseSocket(intptr_t S) {
  // -1 marks a socket that was never made, such as the fillers when Full is false, so nothing is
  // closed for it.
  if (S < 0) return;
#ifdef _WIN32
  ::closesocket(static_cast<TSocket>(S));
#else
  ::close(static_cast<TSocket>(S));
#endif
}

}  // namespace

TSilentPort::TSilentPort(bool Full) {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  const TSocket listener = NewSocket();
  fListen = static_cast<intptr_t>(listener);
  // Port 0 lets bind pick a free port. getsockname then writes it back into a, which the fillers
  // reuse as their connect target.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 0);
  TAddressLength len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  fPort = ntohs(a.sin_port);
  if (!Full) return;
  for (intptr_t& filler : fFillers) {
    const TSocket s = NewSocket();
#ifdef _WIN32
    // Without nonblocking mode, a connect that the full queue never answers would hang the
    // constructor.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
#else
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    filler = static_cast<intptr_t>(s);
  }
  // Gives the nonblocking connects time to settle before a test uses the port.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TSilentPort::~TSilentPort() {
  for (intptr_t s : fFillers) CloseSocket(s);
  CloseSocket(fListen);
#ifdef _WIN32
  WSACleanup();
#endif
}

}  // namespace TestSupport
