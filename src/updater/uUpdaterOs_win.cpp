// The updater's operating-system services on Windows. The client is found by its windows:
// every top-level window whose owning process runs the client's program is asked to close
// with WM_CLOSE, and the updater waits until that window is gone.
#include "updater/uUpdaterOs.h"

#include "updater/uUpdater.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

// windows.h maps this name to its own A/W function; ours is meant below.
#undef DeleteFile

namespace UpdaterOs {

namespace {

std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* Text, size_t Size) {
  if (Size == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Size), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Size), s.data(), n, nullptr, nullptr);
  return s;
}

HWND WindowOf(int Id) { return reinterpret_cast<HWND>(static_cast<INT_PTR>(Id)); }

// The executable of process Pid as the process snapshot names it; with the process opened
// for query and read, the full path of its main module instead (at most 260 characters).
// Empty when the process is not in the snapshot or cannot be opened.
std::string ProcessPath(HANDLE Snapshot, DWORD Pid) {
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(Snapshot, &e); ok; ok = Process32NextW(Snapshot, &e)) {
    if (e.th32ProcessID != Pid) continue;
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, Pid);
    if (!p) return std::string();
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::string result = QueryFullProcessImageNameW(p, 0, path, &size) ? Narrow(path, size) : std::string();
    CloseHandle(p);
    return result;
  }
  return std::string();
}

struct TEnumState {
  HANDLE Snapshot;
  std::vector<TProcessInfo>* List;
};

std::string WindowText(HWND Window) {
  wchar_t buf[256];
  int n = GetWindowTextW(Window, buf, 256);
  return n > 0 ? Narrow(buf, static_cast<size_t>(n)) : std::string();
}

BOOL CALLBACK OnWindow(HWND Window, LPARAM Param) {
  auto* state = reinterpret_cast<TEnumState*>(Param);
  // Every GUI thread has an input-method window of the system's; it is not the client's and
  // goes when the client's own window does.
  if (WindowText(Window) == "Default IME") return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(Window, &pid);
  TProcessInfo info;
  info.Pid = static_cast<int>(reinterpret_cast<INT_PTR>(Window));
  info.ExePath = ProcessPath(state->Snapshot, pid);
  state->List->push_back(info);
  return TRUE;
}

void WriteAll(HANDLE H, const std::string& Text) {
  const char* p = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(H, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

bool PathExists(const std::string& Path) {
  return !Path.empty() && GetFileAttributesW(Wide(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteFile(const std::string& Path) { return !Path.empty() && DeleteFileW(Wide(Path).c_str()); }

bool RemoveDir(const std::string& Path) { return !Path.empty() && RemoveDirectoryW(Wide(Path).c_str()); }

bool MoveNoReplace(const std::string& From, const std::string& To) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  return MoveFileExW(Wide(From).c_str(), Wide(To).c_str(), 0) != 0;
}

bool ReadFile(const std::string& Path, std::string& Bytes) {
  Bytes.clear();
  HANDLE h = CreateFileW(Wide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[1 << 16];
  bool ok = true;
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    Bytes.append(buf, n);
  }
  CloseHandle(h);
  return ok;
}

// Windows has no execute bits: a program runs by its name's ending.
void CarryExecuteBits(const std::string&, const std::string&) {}

std::vector<TProcessInfo> ListProcesses() {
  std::vector<TProcessInfo> list;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return list;
  TEnumState state{snapshot, &list};
  EnumWindows(OnWindow, reinterpret_cast<LPARAM>(&state));
  CloseHandle(snapshot);
  return list;
}

std::string ProcessTitle(int Pid) { return WindowText(WindowOf(Pid)); }

void RequestEnd(int Pid) { PostMessageW(WindowOf(Pid), WM_CLOSE, 0, 0); }

bool ProcessRunning(int Pid) { return IsWindow(WindowOf(Pid)) != 0; }

// Windows are what is closed; none of them is ours.
int OwnPid() { return 0; }

void UnblockSignals() {}

void IgnoreBrokenOutput() {}

void WriteLine(const std::string& Line) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::string s = Line + "\r\n";
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = Wide(s);
    DWORD written = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  WriteAll(h, s);
}

void SleepMs(int Milliseconds) {
  if (Milliseconds > 0) ::Sleep(static_cast<DWORD>(Milliseconds));
}

std::vector<std::string> Arguments(int, char**) {
  const wchar_t* line = GetCommandLineW();
  return ParamsFromCommandLine(line ? Narrow(line, wcslen(line)) : std::string());
}

}  // namespace UpdaterOs
