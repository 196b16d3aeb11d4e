/*
 * Runs the loopback CONNECT proxy: the constructor binds a system-picked loopback port and starts
 * an accept thread, which polls every 50 ms and gives each accepted connection its own worker
 * running Serve. Serve reads one request head at a time, records it in fRequests under fLock, lets
 * Judge decide whether the credentials pass, and then either sends the refusal or connects to the
 * target and relays bytes both ways until one side closes. The destructor sets fStop, which every
 * loop checks between its 50 ms polls, and joins the accept thread before the workers, so fWorkers
 * no longer grows while they are joined.
 */
#include "uConnectProxy.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cctype>
#include <random>
#include <stdexcept>

namespace TestSupport {

namespace {

#ifdef _WIN32
using TSocket = SOCKET;
// Winsock raises no signal when the peer has gone, so no send flag is needed.
constexpr int SendFlags = 0;
int Poll(pollfd* Fds, unsigned long Count, int Ms) { return ::WSAPoll(Fds, Count, Ms); }
void CloseSocket(intptr_t S) { ::closesocket(static_cast<TSocket>(S)); }
bool Valid(intptr_t S) { return static_cast<TSocket>(S) != INVALID_SOCKET; }
TSocket NewSocket(int Family, int Type, int Protocol) { return ::socket(Family, Type, Protocol); }
#else
using TSocket = int;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the test process.
constexpr int SendFlags = MSG_NOSIGNAL;
int Poll(pollfd* Fds, nfds_t Count, int Ms) { return ::poll(Fds, Count, Ms); }
void CloseSocket(intptr_t S) { ::close(static_cast<TSocket>(S)); }
bool Valid(intptr_t S) { return S >= 0; }
// SOCK_CLOEXEC keeps these sockets out of processes the tests start.
TSocket NewSocket(int Family, int Type, int Protocol) { return ::socket(Family, Type | SOCK_CLOEXEC, Protocol); }
#endif

TSocket Sock(intptr_t S) { return static_cast<TSocket>(S); }

// send may take fewer bytes than asked, so this loops; an error or a zero-byte send returns false
// with the rest unsent.
bool SendAll(intptr_t Fd, const char* Data, size_t Len) {
  while (Len > 0) {
    auto n = ::send(Sock(Fd), Data, static_cast<int>(Len), SendFlags);
    if (n <= 0) return false;
    Data += n;
    Len -= static_cast<size_t>(n);
  }
  return true;
}

bool SendText(intptr_t Fd, const std::string& Text) { return SendAll(Fd, Text.data(), Text.size()); }

// Splits at the last colon so the inner colons of an IPv6 host survive: "[::1]:443" gives host
// "::1" and port "443". Each address getaddrinfo returns is tried until one connects; any failure
// gives -1.
intptr_t ConnectTo(const std::string& HostPort) {
  size_t colon = HostPort.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = HostPort.substr(0, colon), port = HostPort.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  intptr_t fd = -1;
  for (addrinfo* a = res; a && !Valid(fd); a = a->ai_next) {
    fd = static_cast<intptr_t>(NewSocket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (Valid(fd) && ::connect(Sock(fd), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      CloseSocket(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return Valid(fd) ? fd : -1;
}

// The search starts after the first CRLF, so the request line is never taken for a header. Names
// are lowered before comparing, so LowerName must already be lowercase; the first match wins, and
// an absent header gives an empty string.
std::string HeaderValue(const std::string& Head, const std::string& LowerName) {
  size_t pos = 0;
  while ((pos = Head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t end = Head.find("\r\n", pos);
    std::string line = Head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == LowerName) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\r')) v.pop_back();
      return v;
    }
  }
  return "";
}

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Workers and the constructor may call this at once, so the shared generator is used only under
// its mutex.
std::string RandomBytes(size_t Count) {
  static std::mutex lock;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(lock);
  std::string out;
  for (size_t i = 0; i < Count; ++i) out += static_cast<char>(gen() & 0xFF);
  return out;
}

constexpr const char* Realm = "zentrik-test";

// Content-Length 0 lets the client find the end of the 407 and retry on the same connection; Close
// adds "Connection: close" to announce that it will end.
std::string Demand(const std::string& Challenge, bool Close) {
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + Challenge +
         "\r\nContent-Length: 0\r\n" + (Close ? "Connection: close\r\n" : "") + "\r\n";
}

}  // namespace

// An empty User means no authentication, any other User means Basic.
TConnectProxy::TConnectProxy(const std::string& User, const std::string& Password)
    : TConnectProxy(User.empty() ? TProxyScheme::psNone : TProxyScheme::psBasic, User, Password) {}

// The nonce is made once, so every Digest challenge from this proxy carries the same one and Check
// compares against it.
TConnectProxy::TConnectProxy(TProxyScheme Scheme, const std::string& User, const std::string& Password)
    : fScheme(Scheme), fUser(User), fPassword(Password), fNonce(Hex(RandomBytes(16))) {
#ifdef _WIN32
  WSADATA wsa;
  // Winsock must be started before any socket call.
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  fListen = static_cast<intptr_t>(NewSocket(AF_INET, SOCK_STREAM, 0));
  if (!Valid(fListen)) throw std::runtime_error("proxy: socket failed");
  int one = 1;
  ::setsockopt(Sock(fListen), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Sock(fListen), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(Sock(fListen), 16) != 0)
    throw std::runtime_error("proxy: bind failed");
  socklen_t len = sizeof a;
  ::getsockname(Sock(fListen), reinterpret_cast<sockaddr*>(&a), &len);
  fPort = ntohs(a.sin_port);
  // The thread starts last, once fListen and fPort are set.
  fAcceptThread = std::thread([this] { AcceptLoop(); });
}

TConnectProxy::~TConnectProxy() {
  fStop = true;
  if (fAcceptThread.joinable()) fAcceptThread.join();
  for (auto& t : fWorkers)
    if (t.joinable()) t.join();
  // The listening socket is closed only after every thread has joined, since the accept loop polls
  // it until then.
  CloseSocket(fListen);
}

std::vector<TConnectProxy::TRequest> TConnectProxy::Requests() const {
  // A copy under the lock, so tests can read while workers still append.
  std::lock_guard<std::mutex> g(fLock);
  return fRequests;
}

void TConnectProxy::AcceptLoop() {
  while (!fStop) {
    pollfd p{Sock(fListen), POLLIN, 0};
    if (Poll(&p, 1, 50) <= 0) continue;
    intptr_t c = static_cast<intptr_t>(::accept(Sock(fListen), nullptr, nullptr));
    if (!Valid(c)) continue;
    // The lock guards fConnections and fWorkers; connection numbers start at 1.
    std::lock_guard<std::mutex> g(fLock);
    int connection = ++fConnections;
    fWorkers.emplace_back([this, c, connection] { Serve(c, connection); });
  }
}

std::string TConnectProxy::Judge(TRequest& Request, std::string& ServerChallenge, bool& Close) {
  const std::string& auth = Request.Authorization;
  // Every refusal keeps the connection except a failed NTLM answer.
  Close = false;
  switch (fScheme) {
    case TProxyScheme::psNone:
      return "";
    case TProxyScheme::psBasic:
      if (auth == "Basic " + Base64(fUser + ":" + fPassword)) return "";
      return Demand(std::string("Basic realm=\"") + Realm + "\"", false);
    case TProxyScheme::psDigest:
      if (StartsWith(auth, "Digest ") &&
          Digest::Check(Digest::Params(auth.substr(7)), "CONNECT", fUser, fPassword, Realm, fNonce))
        return "";
      return Demand(std::string("Digest realm=\"") + Realm + "\", nonce=\"" + fNonce + "\", qop=\"auth\", algorithm=MD5",
                    false);
    case TProxyScheme::psNtlm: {
      std::string message;
      // A missing or undecodable NTLM header gets the bare "NTLM" challenge, and the client may
      // send its type 1 message on the same connection.
      if (!StartsWith(auth, "NTLM ") || !Base64Decode(auth.substr(5), message)) return Demand("NTLM", false);
      Request.NtlmMessage = Ntlm::MessageType(message);
      // The challenge is stored in Serve's per-connection string, so a type 3 answer arriving on
      // another connection finds it empty and fails.
      if (Request.NtlmMessage == 1) {
        // NTLM authenticates the connection: the answer must come on this one.
        ServerChallenge = RandomBytes(8);
        return Demand("NTLM " + Base64(Ntlm::Challenge(ServerChallenge, "ZENTRIK")), false);
      }
      Ntlm::TAuthenticate answer;
      if (Request.NtlmMessage == 3 && Ntlm::ReadAuthenticate(message, answer)) {
        // The user is recorded even when the answer then fails the check.
        Request.NtlmUser = answer.Domain.empty() ? answer.User : answer.Domain + "\\" + answer.User;
        if (!ServerChallenge.empty() && Ntlm::CheckNtlmV2(answer, ServerChallenge, fUser, fPassword)) return "";
      }
      // Any failed NTLM answer ends the connection, so the handshake has to start again on a new
      // one.
      Close = true;
      return Demand("NTLM", true);
    }
  }
  return "";
}

void TConnectProxy::Serve(intptr_t Client, int Connection) {
  // Kept across the requests of this connection so the NTLM answer can be checked against the
  // challenge sent earlier.
  std::string serverChallenge;  // NTLM's, for this connection
  while (!fStop) {
    // The request head, byte by byte so nothing of the tunnel is swallowed.
    std::string head;
    // Reading stops at the blank line or at 16384 bytes; any tunnel bytes that follow stay in the
    // socket for the relay.
    while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos && !fStop) {
      pollfd p{Sock(Client), POLLIN, 0};
      if (Poll(&p, 1, 50) <= 0) continue;
      char ch;
      if (::recv(Sock(Client), &ch, 1, 0) != 1) break;
      head += ch;
    }
    size_t eol = head.find("\r\n");
    // An incomplete head (peer closed, size cap, or stop) ends the connection without being
    // recorded.
    if (eol == std::string::npos || head.find("\r\n\r\n") == std::string::npos) break;
    TRequest r;
    r.Line = head.substr(0, eol);
    r.Authorization = HeaderValue(head, "proxy-authorization");
    r.Connection = Connection;
    std::string refusal;
    // A non-CONNECT request is refused and the connection ends.
    bool close = true;
    if (!StartsWith(r.Line, "CONNECT "))
      refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    else
      refusal = Judge(r, serverChallenge, close);
    size_t idx;
    {
      std::lock_guard<std::mutex> g(fLock);
      // Refused requests are recorded too; idx stays valid even if the vector grows, unlike a
      // pointer.
      fRequests.push_back(r);
      idx = fRequests.size() - 1;
    }
    if (!refusal.empty()) {
      // Unless the send failed or Close is set, the loop waits for the client's next attempt on
      // this connection.
      if (!SendText(Client, refusal) || close) break;
      continue;
    }

    std::string hostPort = r.Line.substr(8);
    hostPort = hostPort.substr(0, hostPort.find(' '));
    intptr_t target = ConnectTo(hostPort);
    if (!Valid(target)) {
      SendText(Client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      break;
    }
    {
      std::lock_guard<std::mutex> g(fLock);
      fRequests[idx].Tunnelled = true;
    }
    // From here on the connection carries only tunnel bytes, not request heads.
    SendText(Client, "HTTP/1.1 200 Connection established\r\n\r\n");

    // Relay both ways until either side closes.
    char buf[65536];
    bool open = true;
    while (open && !fStop) {
      pollfd p[2] = {{Sock(Client), POLLIN, 0}, {Sock(target), POLLIN, 0}};
      if (Poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        // POLLHUP and POLLERR also lead to recv, whose zero or negative result ends the relay.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        intptr_t from = i == 0 ? Client : target, to = i == 0 ? target : Client;
        auto n = ::recv(Sock(from), buf, sizeof buf, 0);
        if (n <= 0 || !SendAll(to, buf, static_cast<size_t>(n))) open = false;
      }
    }
    CloseSocket(target);
    // After a tunnel the connection ends; no further request is read.
    break;
  }
  CloseSocket(Client);
}

}  // namespace TestSupport
