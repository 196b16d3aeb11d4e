/*
 * Opens IPv4 listening sockets on a loopback address at a system-picked port, accepts with a
 * timeout, and finds a port nobody listens on; every socket made here is close-on-exec.
 */
#include "uLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace TestSupport {

int ListenOnLoopback(int& Port, int Backlog, const std::string& Address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("loopback listener: no socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, Address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, Backlog) != 0) {
    ::close(fd);
    // The socket is closed before throwing, so a failed bind or listen leaves no descriptor open.
    throw std::runtime_error("loopback listener: cannot listen on " + Address);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  return fd;
}

int AcceptWithin(int Listen, int TimeoutMs) {
  pollfd p{Listen, POLLIN, 0};
  if (::poll(&p, 1, TimeoutMs) <= 0) return -1;
  // Gives -1 both on timeout and on a poll error.
  return ::accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
}

int ClosedPort() {
  int port = 0;
  ::close(ListenOnLoopback(port, 1));
  return port;
}

}  // namespace TestSupport
