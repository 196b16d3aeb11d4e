// The sandbox for tests of the Windows build. They run under Wine, the sandbox is the Linux
// build's (ZENTRIK_NATIVE_BIN_DIR): Wine starts a Linux program through CreateProcess, but
// gives no handle to wait on or end it, so a shell records its process id, and /proc tells
// whether it still runs. Paths handed to it are Linux paths.
#include <curl/curl.h>  // before windows.h: it brings winsock2.h
#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/uPlatform.h"
#include "uSandboxProcess.h"
#include "zentrik_config.h"

namespace TestSupport {

namespace {

using Platform::Wide;

// The Linux path of a Windows path, from Wine itself.
std::string UnixPath(const std::string& WindowsPath) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  static auto convert = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("not running under Wine: the sandbox is a Linux program");
  char* p = convert(Wide(WindowsPath).c_str());
  if (!p) throw std::runtime_error("no Linux path for " + WindowsPath);
  std::string r = p;
  HeapFree(GetProcessHeap(), 0, p);
  return r;
}

// A Linux path as Wine shows it (drive Z: is the Linux root).
std::string WinePath(const std::string& LinuxPath) {
  std::string p = "Z:" + LinuxPath;
  for (auto& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Single quotes for the shell.
std::string ShellQuote(const std::string& Text) {
  std::string out = "'";
  for (char c : Text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line on the Linux side without waiting for it.
void StartShell(const std::string& Command) {
  // The C runtime rules of the Linux side's argument split: quoted, quotation marks escaped.
  std::string line = "/bin/sh -c \"";
  for (char c : Command) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  line += "\"";
  std::wstring cmd = Wide(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"/bin/sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start /bin/sh");
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
}

bool Alive(int Pid) {
  std::string stat = ReadText(WinePath("/proc/" + std::to_string(Pid) + "/stat"));
  auto p = stat.rfind(')');
  if (p == std::string::npos || p + 2 >= stat.size()) return false;
  return stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}

int PortOf(const std::string& Url) {
  auto colon = Url.rfind(':');
  if (colon == std::string::npos || colon < 6) return 0;
  try {
    return std::stoi(Url.substr(colon + 1));
  } catch (...) {
    return 0;
  }
}

std::string ForwardSlashes(std::string P) {
  for (auto& c : P)
    if (c == '\\') c = '/';
  return P;
}

size_t Collect(char* Data, size_t Size, size_t Count, void* Into) {
  static_cast<std::string*>(Into)->append(Data, Size * Count);
  return Size * Count;
}

// Runs a shell command line on the Linux side and returns what it printed. The output goes
// through a file: a Linux program's output does not reach a Windows pipe.
std::string ShellOutput(const std::string& Command) {
  TTempDir out;
  std::string file = out / "output.txt";
  std::string done = out / "output.done";
  StartShell("{ " + Command + "; } > " + ShellQuote(UnixPath(file)) + " 2>&1; echo > " + ShellQuote(UnixPath(done)));
  for (int i = 0; i < 3000 && !Exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadText(file);
}

std::string SandboxProgram() {
  const char* dir = getenv("ZENTRIK_NATIVE_BIN_DIR");
  std::string d = dir && *dir ? dir : ZENTRIK_NATIVE_BIN_DIR;
  return d + "/zentrik-sandbox";
}

}  // namespace

int TSandbox::BuildPort(bool Test) {
  int p = PortOf(Test ? zentrik_config::TestUrl : zentrik_config::ProductionUrl);
  return p > 0 ? p : (Test ? 18444 : 18443);
}

int TSandbox::FreePort() { throw std::runtime_error("free ports are not offered under Wine"); }

TSandbox::TSandbox(const TSandboxOptions& Options) {
  fDataDir = fDir / "data";
  fLogFile = fDir / "sandbox.out";
  fPort = Options.Port > 0 ? Options.Port : BuildPort(false);
  fTestPort = Options.TestPort > 0 ? Options.TestPort : BuildPort(true);
  std::string ca = ForwardSlashes(zentrik_config::CaFile);
  if (ca.size() > 2 && ca[1] == ':') ca = ca.substr(2);  // "Z:/..." is the Linux path "/..."
  fCaDir = Options.CaDir.empty() ? UnixPath(WinePath(ca.substr(0, ca.rfind('/')))) : UnixPath(Options.CaDir);

  // End-to-end tests never run two at once (their ports are fixed), so a sandbox that still
  // serves from another test folder of this Wine prefix was left by a test that was killed;
  // it would hold the ports and fail every test after it.
  std::string parent = UnixPath(fDir.Path());
  parent = parent.substr(0, parent.rfind('/'));
  std::string stale = "^" + SandboxProgram() + " --data " + parent + "/zentrik-test-";
  std::string pidFile = fDir / "sandbox.pid";
  std::string cmd = "pkill -KILL -f " + ShellQuote(stale) + " && while pgrep -f " + ShellQuote(stale) +
                    " > /dev/null; do sleep 0.05; done; echo $$ > " + ShellQuote(UnixPath(pidFile)) + "; exec " +
                    ShellQuote(SandboxProgram());
  auto arg = [&](const std::string& A) { cmd += " " + ShellQuote(A); };
  arg("--data");
  arg(UnixPath(fDir.Path()) + "/data");
  if (Options.Port > 0) {
    arg("--port");
    arg(std::to_string(fPort));
  }
  if (Options.TestPort > 0) {
    arg("--test-port");
    arg(std::to_string(fTestPort));
  }
  arg("--ca-dir");
  arg(fCaDir);
  if (!Options.Version.empty()) {
    arg("--version");
    arg(Options.Version);
  }
  if (!Options.PackageDir.empty()) {
    arg("--package-dir");
    arg(UnixPath(Options.PackageDir));
  }
  for (const auto& a : Options.Accounts) {
    arg("--account");
    arg(a);
  }
  for (const auto& s : Options.StandardOrders) {
    arg("--standzak");
    arg(s);
  }
  for (const auto& m : Options.Misbehave) {
    arg("--misbehave");
    arg(m);
  }
  for (const auto& e : Options.ExtraArgs) arg(e);
  cmd += " < /dev/null > " + ShellQuote(UnixPath(fLogFile)) + " 2>&1";
  StartShell(cmd);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    if (fPid <= 0) {
      std::string pid = ReadText(pidFile);
      if (!pid.empty() && pid.back() == '\n') fPid = std::atoi(pid.c_str());
    }
    if (ReadText(fLogFile).find("zentrik-sandbox ready ") != std::string::npos) return;
    bool alive = fPid <= 0 || Alive(fPid);
    if (!alive || std::chrono::steady_clock::now() > deadline) {
      if (fPid > 0 && alive) StartShell("kill -9 " + std::to_string(fPid));
      fPid = -1;
      throw std::runtime_error(std::string(alive ? "zentrik-sandbox did not get ready" : "zentrik-sandbox ended") +
                               "; its output:\n" + ReadText(fLogFile));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TSandbox::~TSandbox() {
  if (fPid <= 0) return;
  StartShell("kill " + std::to_string(fPid));
  for (int i = 0; i < 250; ++i) {
    if (!Alive(fPid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StartShell("kill -9 " + std::to_string(fPid));
  for (int i = 0; i < 100 && Alive(fPid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Schannel checks the name against the certificate: localhost, never an IP address.
std::string TSandbox::ProductionUrl() const { return "https://localhost:" + std::to_string(fPort); }
std::string TSandbox::TestUrl() const { return "https://localhost:" + std::to_string(fTestPort); }
std::string TSandbox::CaFile() const { return WinePath(fCaDir + "/ca.pem"); }

bool TSandbox::Control(const std::string& Command, std::string* Answer) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string body;
  std::string url = ProductionUrl() + "/_sandbox/control?" + Command;
  std::string ca = CaFile();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) {
    if (Answer) *Answer = std::string("no answer: ") + curl_easy_strerror(rc);
    return false;
  }
  if (Answer) *Answer = body;
  return status == 200;
}

std::string TSandbox::Inventory() const {
  return ShellOutput(ShellQuote(SandboxProgram()) + " --data " + ShellQuote(UnixPath(fDataDir)) + " --list");
}

std::string TSandbox::SevenZipTest() const {
  return ShellOutput("for v in " + ShellQuote(UnixPath(fDataDir)) + "/orders/*/*.7z.001; do [ -f \"$v\" ] && 7z t \"$v\"; done");
}

}  // namespace TestSupport
