// The shared test fixtures on Windows (run under Wine by the windows preset).
#include "uTestSupport.h"
#include "uWindowsQuoting.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/uPlatform.h"

namespace fs = std::filesystem;

namespace TestSupport {

namespace {

using Platform::Narrow;
using Platform::Wide;

// Converting through Wide lets UTF-8 paths reach the wide-character Windows API.
fs::path PathOf(const std::string& Utf8) { return fs::path(Wide(Utf8)); }

// An argument as the C runtime reads it back; one with a quotation mark is quoted as well.
std::string QuoteArgument(const std::string& Arg) {
  return QuoteWindowsArgument(Arg, Arg.find('"') != std::string::npos);
}

// Reads a pipe on a thread of its own until every writer has closed it, or until the program
// has ended (ExitedAt, in GetTickCount64 ticks, 0 while it runs) and 2 s have passed: a
// program it started may hold the pipe open long after (update.exe, or a process Wine starts
// for it), and the test must not wait for that. Lock guards Into against a watcher.
void Drain(HANDLE Pipe, std::string* Into, std::mutex* Lock, const std::atomic<ULONGLONG>* ExitedAt) {
  char buf[65536];
  while (true) {
    DWORD available = 0, n = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, so the exit time is checked
    // every 5 ms. A failed peek, once the writers are gone, ends the loop.
    if (!PeekNamedPipe(Pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      const ULONGLONG exited = ExitedAt->load();
      if (exited != 0 && GetTickCount64() - exited > 2000) break;
      Sleep(5);
      continue;
    }
    // Asking for at most the available bytes keeps the read from blocking.
    if (!ReadFile(Pipe, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) break;
    std::lock_guard<std::mutex> hold(*Lock);
    Into->append(buf, n);
  }
  CloseHandle(Pipe);
}

}  // namespace

void RemoveAll(const std::string& P) {
  std::error_code ec;
  // Errors are ignored, so a missing path does nothing.
  fs::remove_all(PathOf(P), ec);
}

TTempDir::TTempDir() {
  // The name combines the process id, a process-wide counter and a random number. create_directory
  // returns false for a folder that already exists, so a collision tries again, up to 100 times.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / (L"zentrik-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(counter++) + L"-" + std::to_wstring(rd() % 100000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fPath = Narrow(p.wstring());
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TTempDir::~TTempDir() { RemoveAll(fPath); }

std::string TTempDir::Write(const std::string& Name, const std::string& Bytes) const {
  // A drive letter (a second character of ':') or a leading slash or backslash means absolute, as
  // in "C:\x". A one-character name is always relative.
  bool absolute = Name.size() > 1 && (Name[1] == ':' || Name[0] == '\\' || Name[0] == '/');
  std::string p = absolute ? Name : fPath + "\\" + Name;
  std::error_code ec;
  fs::create_directories(PathOf(p).parent_path(), ec);
  std::ofstream f(PathOf(p), std::ios::binary | std::ios::trunc);
  f << Bytes;
  return p;
}

TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir,
                          const std::string& Input, int TimeoutMs, const std::vector<std::string>& Env,
                          const TProcessWatch& Watch) {
  TProcessResult r;
  // The pipes are inheritable at first. The parent's ends are then made non-inheritable, so the
  // child gets only its own ends. A child holding the write end of its own input would never see
  // that input end.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return r;
  CreatePipe(&outRead, &outWrite, &sa, 0);
  CreatePipe(&errRead, &errWrite, &sa, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::string line = QuoteArgument(Program);
  for (const auto& a : Args) line += " " + QuoteArgument(a);
  std::wstring cmd = Wide(line);

  std::wstring env;
  // An empty Env passes no block, so the child inherits the current environment. Otherwise the
  // block is every current entry followed by the extra ones, each ended by a NUL, with one more
  // NUL closing the block.
  if (!Env.empty()) {
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) env += std::wstring(p) + L'\0';
    FreeEnvironmentStringsW(current);
    for (const auto& e : Env) env += Wide(e) + L'\0';
    env += L'\0';
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  std::wstring dir = Wide(WorkDir);
  BOOL started = CreateProcessW(Wide(Program).c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                env.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT, env.empty() ? nullptr : env.data(),
                                dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // The parent drops its copies of the child's ends, so the pipes can end once the child and its
  // descendants close them.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  // A failed start leaves ExitCode at -1 and puts the reason in Err.
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    r.Err = "cannot start " + Program;
    return r;
  }
  std::mutex outLock, errLock;
  std::atomic<ULONGLONG> exitedAt{0};
  std::thread out(Drain, outRead, &r.Out, &outLock, &exitedAt);
  std::thread err(Drain, errRead, &r.Err, &errLock, &exitedAt);
  const bool keepInput = static_cast<bool>(Watch);
  // Writing on a thread of its own keeps an input larger than the pipe buffer from blocking the
  // wait. Input is captured by copy. With a Watch, the thread keeps standard input open until
  // exitedAt is set.
  std::thread in([inWrite, Input, keepInput, &exitedAt] {
    DWORD n = 0;
    if (!Input.empty()) WriteFile(inWrite, Input.data(), static_cast<DWORD>(Input.size()), &n, nullptr);
    while (keepInput && exitedAt.load() == 0) Sleep(20);
    CloseHandle(inWrite);
  });
  // With a watcher the wait is cut into slices, so that it sees the output as it comes.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(TimeoutMs);
  DWORD waited = WAIT_TIMEOUT;
  // This loop runs only with a Watch. Every 50 ms it hands Watch a copy of the output, taken under
  // the lock that the Drain thread uses.
  while (Watch && GetTickCount64() < deadline &&
         (waited = WaitForSingleObject(pi.hProcess, 50)) == WAIT_TIMEOUT) {
    std::string soFar;
    {
      std::lock_guard<std::mutex> hold(outLock);
      soFar = r.Out;
    }
    Watch(static_cast<int>(pi.dwProcessId), soFar);
  }
  // Without a Watch, or when watching stopped at the deadline, a single wait uses the remaining
  // time, or 0 once the deadline has passed.
  if (waited == WAIT_TIMEOUT) {
    const ULONGLONG now = GetTickCount64();
    waited = WaitForSingleObject(pi.hProcess, now < deadline ? static_cast<DWORD>(deadline - now) : 0);
  }
  if (waited == WAIT_TIMEOUT) {
    r.TimedOut = true;
    // The exit code 1 given here is not reported, since a timed-out run reports -1.
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  r.ExitCode = r.TimedOut ? -1 : static_cast<int>(code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Setting this after the process has ended releases the input thread and starts the Drain
  // threads' 2 s grace. The joins then finish even if a descendant still holds the pipes.
  exitedAt = GetTickCount64();
  in.join();
  out.join();
  err.join();
  return r;
}

std::string ReadText(const std::string& Path) {
  std::ifstream f(PathOf(Path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& Path) {
  std::error_code ec;
  return fs::exists(PathOf(Path), ec);
}

std::vector<std::string> ListNames(const std::string& Dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the listing, so a missing folder gives an empty list.
  for (fs::directory_iterator it(PathOf(Dir), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(Narrow(it->path().filename().wstring()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace TestSupport
