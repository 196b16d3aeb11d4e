/*
 * Starts the sandbox program as a child process for a test, with a data folder and log file inside
 * the object's temporary folder. The constructor picks the ports, builds the command line, spawns
 * the program and polls the log until the ready line appears; the destructor stops the program.
 * Control posts commands to the running sandbox over HTTPS and verifies its certificate against
 * the CA file. Inventory and SevenZipTest run separate programs over the data folder.
 */
#include "uSandboxProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "zentrik_config.h"

extern char** environ;

namespace TestSupport {

namespace {

// Port of a base address "https://host[:port]"; 0 when it names none.
int PortOf(const std::string& Url) {
  auto hostStart = Url.find("//");
  hostStart = hostStart == std::string::npos ? 0 : hostStart + 2;
  auto slash = Url.find('/', hostStart);
  std::string host = Url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
  auto colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return 0;
  try {
    return std::stoi(host.substr(colon + 1));
  } catch (...) {
    return 0;
  }
}

std::string DefaultCaDir(const std::string& DataDir) {
  std::string ca = zentrik_config::CaFile;
  // An empty build CA path falls back to the data folder, and a bare file name means the current
  // folder.
  if (ca.empty()) return DataDir;
  auto slash = ca.rfind('/');
  return slash == std::string::npos ? std::string(".") : ca.substr(0, slash);
}

int ChoosePort(int Wanted, bool Test) {
  // A positive value is used as is, a negative one asks for any free port, and 0 means the build's
  // port.
  if (Wanted > 0) return Wanted;
  if (Wanted < 0) return TSandbox::FreePort();
  return TSandbox::BuildPort(Test);
}

bool Alive(int Pid) {
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs. Once the child has ended the call reaps
  // it and later calls fail, so both cases read as not alive.
  return waitpid(Pid, &status, WNOHANG) == 0;
}

}  // namespace

int TSandbox::BuildPort(bool Test) {
  int p = PortOf(Test ? zentrik_config::TestUrl : zentrik_config::ProductionUrl);
  return p > 0 ? p : (Test ? 18444 : 18443);
}

// Chosen at random below the kernel's ephemeral range (32768 and up by default), which every
// outgoing connection on the machine draws from: a port from there can be taken by some
// client between this check and the sandbox's bind.
int TSandbox::FreePort() {
  static std::mutex lock;
  static std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = 0;
    {
      std::lock_guard<std::mutex> g(lock);
      // The generator is shared by all callers, so drawing from it is done under the lock.
      port = std::uniform_int_distribution<int>(20000, 32767)(rng);
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("no socket for a free port");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A successful bind on loopback shows the port is free right now. The socket is closed at
    // once, so the port can still be taken before the sandbox binds it.
    bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (free) return port;
  }
  throw std::runtime_error("no free port");
}

TSandbox::TSandbox(const TSandboxOptions& Options) {
  fDataDir = fDir / "data";
  fLogFile = fDir / "sandbox.out";
  fPort = ChoosePort(Options.Port, false);
  // When both ports are free choices they are redrawn until they differ; a fixed test port is left
  // as it is.
  fTestPort = ChoosePort(Options.TestPort, true);
  while (fTestPort == fPort && Options.TestPort < 0) fTestPort = FreePort();
  fCaDir = Options.CaDir.empty() ? DefaultCaDir(fDataDir) : Options.CaDir;

  std::string program = BinDir() + "/zentrik-sandbox";
  // Without a port asked for, the sandbox takes the build's ports itself.
  std::vector<std::string> args = {program, "--data", fDataDir};
  // Port arguments are added only when a port was asked for.
  if (Options.Port != 0) args.insert(args.end(), {"--port", std::to_string(fPort)});
  if (Options.TestPort != 0) args.insert(args.end(), {"--test-port", std::to_string(fTestPort)});
  if (!Options.CaDir.empty()) args.insert(args.end(), {"--ca-dir", Options.CaDir});
  if (!Options.Version.empty()) args.insert(args.end(), {"--version", Options.Version});
  if (!Options.PackageDir.empty()) args.insert(args.end(), {"--package-dir", Options.PackageDir});
  for (const auto& a : Options.Accounts) args.insert(args.end(), {"--account", a});
  for (const auto& s : Options.StandardOrders) args.insert(args.end(), {"--standzak", s});
  for (const auto& m : Options.Misbehave) args.insert(args.end(), {"--misbehave", m});
  args.insert(args.end(), Options.ExtraArgs.begin(), Options.ExtraArgs.end());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads standard input from /dev/null and writes standard output to a freshly
  // truncated log. Standard error is a copy of standard output, so both land in the log.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, fLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  // argv points into the strings in args, which stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  fPid = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    // Polls every 10 ms for up to 30 seconds. If the process has ended or the deadline passes, the
    // constructor throws with the log's text in the message.
    if (ReadText(fLogFile).find("zentrik-sandbox ready ") != std::string::npos) return;
    bool alive = Alive(fPid);
    if (!alive || std::chrono::steady_clock::now() > deadline) {
      if (alive) {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
      }
      fPid = -1;
      throw std::runtime_error(std::string(alive ? "zentrik-sandbox did not get ready" : "zentrik-sandbox ended") +
                               "; its output:\n" + ReadText(fLogFile));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TSandbox::~TSandbox() {
  if (fPid <= 0) return;
  // Sends SIGTERM first and waits up to 500 x 10 ms = 5 s, then sends SIGKILL and reaps the child.
  kill(fPid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (!Alive(fPid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(fPid, SIGKILL);
  waitpid(fPid, nullptr, 0);
}

std::string TSandbox::ProductionUrl() const { return "https://127.0.0.1:" + std::to_string(fPort); }
std::string TSandbox::TestUrl() const { return "https://localhost:" + std::to_string(fTestPort); }
std::string TSandbox::CaFile() const { return fCaDir + "/ca.pem"; }

bool TSandbox::Control(const std::string& Command, std::string* Answer) {
  // A new client is made for each command; only status 200 counts as accepted.
  httplib::SSLClient cli("127.0.0.1", fPort);
  cli.set_ca_cert_path(CaFile().c_str());
  cli.enable_server_certificate_verification(true);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(10);
  auto res = cli.Post(("/_sandbox/control?" + Command).c_str(), "", "text/plain");
  if (!res) {
    if (Answer) *Answer = "no answer: " + httplib::to_string(res.error());
    return false;
  }
  if (Answer) *Answer = res->body;
  return res->status == 200;
}

std::string TSandbox::Inventory() const {
  // Waits up to 30 s and returns only what the listing printed to standard output.
  auto r = RunProcess(BinDir() + "/zentrik-sandbox", {"--data", fDataDir, "--list"}, "", "", 30000);
  return r.Out;
}

std::string TSandbox::SevenZipTest() const {
  std::string out;
  std::error_code ec;
  // The error-code form of iteration stops quietly when the orders folder does not exist, which
  // gives an empty result.
  for (std::filesystem::recursive_directory_iterator it(fDataDir + "/orders", ec), end; !ec && it != end;
       it.increment(ec)) {
    // Only files ending in ".7z.001" are passed to 7z, each run allowed up to 120 s.
    const std::string name = it->path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".7z.001") == 0)
      out += RunProcess("/usr/bin/7z", {"t", it->path().string()}, "", "", 120000).Out;
  }
  return out;
}

}  // namespace TestSupport
