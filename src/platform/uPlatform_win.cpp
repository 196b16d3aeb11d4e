// The operating-system layer on Windows. Text is UTF-8 everywhere else in the program; here
// it becomes UTF-16 for the wide Windows functions, so names with Czech letters survive
// whatever the system's ANSI code page is.

// rand_s, the system's random source, is declared only when asked for.
#define _CRT_RAND_S
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "messages/uMessages.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

// windows.h maps these names to its own A/W functions; ours are meant below.
#undef DeleteFile
#undef CopyFile
#undef CreateDirectory

namespace Platform {

std::string Narrow(const wchar_t* Text, size_t Size) {
  if (Size == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Size), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text, static_cast<int>(Size), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& Text) { return Narrow(Text.data(), Text.size()); }

namespace {

std::mutex ConsoleLock;

void SetErr(std::string* Err, const std::string& Text) {
  if (Err) *Err = Text;
}

std::string Win32ErrorText(DWORD Code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, Code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = buf ? Narrow(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(Code);
  return text;
}

// The last Win32 error as text, for Err.
void SetLastErr(std::string* Err) { SetErr(Err, Win32ErrorText(GetLastError())); }

bool IsSeparator(char C) { return std::string_view(PathDelims).find(C) != std::string_view::npos; }

// A console gets UTF-16 (it shows Czech letters whatever its code page); a pipe or a file
// gets the UTF-8 bytes as they are.
void WriteHandle(DWORD Which, const std::string& Text) {
  HANDLE h = GetStdHandle(Which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || Text.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w = Wide(Text);
    const wchar_t* p = w.data();
    size_t left = w.size();
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(h, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
    return;
  }
  const char* p = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(h, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

bool Attributes(const std::string& Path, DWORD& Attr) {
  if (Path.empty()) return false;
  Attr = GetFileAttributesW(Wide(Path).c_str());
  return Attr != INVALID_FILE_ATTRIBUTES;
}

// Opens through the C runtime with full sharing, so other programs may read (and we may
// append to) a file that is open elsewhere, as on Linux.
int OpenShared(const std::string& Path, int Flags) {
  int fd = -1;
  if (_wsopen_s(&fd, Wide(Path).c_str(), Flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
    return -1;
  return fd;
}

bool WriteAllFd(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    unsigned chunk = Size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(Size);
    int n = _write(Fd, Data, chunk);
    if (n <= 0) return false;
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteWhole(const std::string& Path, const std::string& Bytes, int Flags, std::string* Err) {
  int fd = OpenShared(Path, _O_WRONLY | _O_CREAT | Flags);
  if (fd < 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  bool ok = WriteAllFd(fd, Bytes.data(), Bytes.size());
  if (!ok) SetErr(Err, ErrorText(errno));
  if (_close(fd) != 0 && ok) {
    SetErr(Err, ErrorText(errno));
    ok = false;
  }
  return ok;
}

}  // namespace

// ---- console ---------------------------------------------------------------------------------

void ConsoleWriteLine(const std::string& Line) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  WriteHandle(STD_OUTPUT_HANDLE, Line + "\r\n");
}

void ConsoleWrite(const std::string& Text) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  WriteHandle(STD_OUTPUT_HANDLE, Text);
}

namespace {

// Whether the console's input holds a pressed Enter, so that a line read returns at once.
bool EnterWaiting(HANDLE Console) {
  INPUT_RECORD events[128];
  DWORD n = 0;
  if (!PeekConsoleInputW(Console, events, 128, &n)) return true;  // let the read tell
  for (DWORD i = 0; i < n; ++i)
    if (events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown &&
        events[i].Event.KeyEvent.uChar.UnicodeChar == L'\r')
      return true;
  return n >= 128;
}

}  // namespace

bool ConsoleReadLine(std::string& Line, std::stop_token Stop) {
  Line.clear();
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  // Every wait goes in slices, so that a stop (Ctrl+C, WM_CLOSE) ends it: neither a console's
  // nor an anonymous pipe's input can be waited for together with the stop.
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    while (!EnterWaiting(h)) {
      if (Stop.stop_requested()) return false;
      if (WaitForSingleObject(h, 100) == WAIT_OBJECT_0) ::Sleep(50);  // keys, but no Enter yet
    }
    std::wstring w;
    wchar_t c;
    DWORD n = 0;
    bool any = false;
    while (ReadConsoleW(h, &c, 1, &n, nullptr) && n == 1) {
      any = true;
      if (c == L'\n') break;
      if (c != L'\r') w += c;
    }
    Line = Narrow(w);
    return any;
  }
  const bool pipe = GetFileType(h) == FILE_TYPE_PIPE;
  bool any = false;
  char c;
  DWORD n = 0;
  while (true) {
    if (pipe) {
      DWORD available = 0;
      if (Stop.stop_requested()) return false;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) break;  // writer gone
      if (available == 0) {
        ::Sleep(50);
        continue;
      }
    }
    if (!::ReadFile(h, &c, 1, &n, nullptr) || n != 1) break;
    any = true;
    if (c == '\n') break;
    Line += c;
  }
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return any;
}

bool StdErrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StdErrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void StdErrWrite(const std::string& Text) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  WriteHandle(STD_ERROR_HANDLE, Text);
}

// ---- files and directories ---------------------------------------------------------------

namespace {
// A name the system can look up: not empty and without a NUL, which would end it early and
// name another file (a configuration line "a.pdf<NUL>x" is not "a.pdf").
bool IsPathName(const std::string& Path) { return !Path.empty() && Path.find('\0') == std::string::npos; }
}  // namespace

bool FileExists(const std::string& Path) {
  DWORD a;
  return IsPathName(Path) && Attributes(Path, a) && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& Path) {
  DWORD a;
  return IsPathName(Path) && Attributes(Path, a) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const std::string& Path) {
  if (Path.empty()) return false;
  if (CreateDirectoryW(Wide(Path).c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(Path);
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  if (DirectoryExists(p)) return true;
  auto slash = p.find_last_of("\\/");
  // "C:" and "\\server\share" are where creating ends.
  if (slash != std::string::npos && slash > 0 && !(slash == 2 && p[1] == ':')) {
    if (!ForceDirectories(p.substr(0, slash))) return false;
  }
  return CreateDir(p);
}

bool DeleteFile(const std::string& Path) { return !Path.empty() && ::DeleteFileW(Wide(Path).c_str()); }

bool RemoveDir(const std::string& Path) { return !Path.empty() && RemoveDirectoryW(Wide(Path).c_str()); }

bool RemoveTree(const std::string& Path) {
  DWORD a;
  if (!Attributes(Path, a)) return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  // A junction or link to a folder is removed itself, never what it points at.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::vector<std::string> names;
    if (ListDirectory(Path, names, false)) {
      for (const auto& n : names) RemoveTree(IncludeTrailingPathDelimiter(Path) + n);
    }
    return RemoveDir(Path);
  }
  if (a & FILE_ATTRIBUTE_DIRECTORY) return RemoveDir(Path);
  if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(Wide(Path).c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFile(Path);
}

bool MoveNoReplace(const std::string& From, const std::string& To, std::string* Err) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(Wide(From).c_str(), Wide(To).c_str(), 0)) return true;
  SetLastErr(Err);
  return false;
}

bool CopyFile(const std::string& From, const std::string& To, std::string* Err) {
  if (::CopyFileW(Wide(From).c_str(), Wide(To).c_str(), FALSE)) return true;
  SetLastErr(Err);
  return false;
}

int64_t FileSize(const std::string& Path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (Path.empty() || !GetFileAttributesExW(Wide(Path).c_str(), GetFileExInfoStandard, &d)) return -1;
  return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

namespace {
HANDLE AsHandle(intptr_t H) { return reinterpret_cast<HANDLE>(H); }
}  // namespace

TInputFile::~TInputFile() { Close(); }

bool TInputFile::Open(const std::string& Path, std::string* Err) {
  Close();
  if (!IsPathName(Path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    SetLastErr(Err);
    return false;
  }
  // Folders open too (backup semantics), so that they are refused with their own reason.
  // Opening a pipe's name never waits: without a free instance it fails at once.
  HANDLE h = CreateFileW(Wide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetLastErr(Err);
    return false;
  }
  std::string refused;
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(h, &info)) {
        SetLastErr(Err);
        CloseHandle(h);
        return false;
      }
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refused = MsgNotRegularDirectory;
      break;
    }
    case FILE_TYPE_PIPE: refused = MsgNotRegularFifo; break;
    case FILE_TYPE_CHAR: refused = MsgNotRegularDevice; break;
    default: refused = MsgNotRegularOther; break;
  }
  if (!refused.empty()) {
    SetErr(Err, refused);
    CloseHandle(h);
    return false;
  }
  fHandle = reinterpret_cast<intptr_t>(h);
  return true;
}

void TInputFile::Close() {
  if (fHandle != -1) CloseHandle(AsHandle(fHandle));
  fHandle = -1;
}

int64_t TInputFile::Read(void* Buffer, size_t Size, std::string* Err) {
  if (fHandle == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    SetLastErr(Err);
    return -1;
  }
  if (fStop.stop_requested()) {
    SetErr(Err, MsgReadStopped);
    return -1;
  }
  DWORD n = 0;
  if (!::ReadFile(AsHandle(fHandle), Buffer, static_cast<DWORD>(std::min(Size, ReadSlice)), &n, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    SetLastErr(Err);
    return -1;
  }
  return n;
}

bool TInputFile::Seek(int64_t Offset) {
  LARGE_INTEGER to;
  to.QuadPart = Offset;
  return fHandle != -1 && SetFilePointerEx(AsHandle(fHandle), to, nullptr, FILE_BEGIN);
}

int64_t TInputFile::Size() const {
  LARGE_INTEGER size;
  if (fHandle == -1 || !GetFileSizeEx(AsHandle(fHandle), &size)) return -1;
  return size.QuadPart;
}

TNewFile::~TNewFile() { Close(); }

bool TNewFile::Create(const std::string& Path, std::string* Err) {
  Close();
  if (!IsPathName(Path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    SetLastErr(Err);
    return false;
  }
  // CREATE_NEW fails for any name that exists, a link or junction included; a reparse point
  // is never followed besides.
  HANDLE h = CreateFileW(Wide(Path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetLastErr(Err);
    return false;
  }
  fHandle = reinterpret_cast<intptr_t>(h);
  return true;
}

bool TNewFile::Write(const void* Data, size_t Size, std::string* Err) {
  const char* p = static_cast<const char*>(Data);
  while (Size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(Size, 1u << 30));
    if (fHandle == -1 || !::WriteFile(AsHandle(fHandle), p, chunk, &written, nullptr) || written == 0) {
      if (fHandle == -1) SetLastError(ERROR_INVALID_HANDLE);
      SetLastErr(Err);
      return false;
    }
    p += written;
    Size -= written;
  }
  return true;
}

bool TNewFile::WriteAt(int64_t Offset, const void* Data, size_t Size, std::string* Err) {
  if (fHandle == -1) {
    SetLastError(ERROR_INVALID_HANDLE);
    SetLastErr(Err);
    return false;
  }
  // Written where asked, then back at the end, where the next Write continues.
  LARGE_INTEGER at, end{};
  at.QuadPart = Offset;
  if (!SetFilePointerEx(AsHandle(fHandle), LARGE_INTEGER{}, &end, FILE_CURRENT) ||
      !SetFilePointerEx(AsHandle(fHandle), at, nullptr, FILE_BEGIN)) {
    SetLastErr(Err);
    return false;
  }
  const bool ok = Write(Data, Size, Err);
  SetFilePointerEx(AsHandle(fHandle), end, nullptr, FILE_BEGIN);
  return ok;
}

bool TNewFile::Close(std::string* Err) {
  if (fHandle == -1) return true;
  HANDLE h = AsHandle(fHandle);
  fHandle = -1;
  if (!CloseHandle(h)) {
    SetLastErr(Err);
    return false;
  }
  return true;
}

std::string RandomToken(size_t Length) {
  static const char Chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < Length) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = static_cast<unsigned int>(GetTickCount64() * 2654435761u) ^ GetCurrentThreadId();
    // Values from the largest multiple of 36 (36 * 119304647) on are dropped: every
    // character is equally likely.
    if (r >= 4294967292u) continue;
    out += Chars[r % 36];
  }
  return out;
}

bool CreatePrivateDirectory(const std::string& Parent, const std::string& Prefix, std::string& Path, std::string* Err) {
  const std::string base = IncludeTrailingPathDelimiter(Parent) + Prefix;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = base + RandomToken(12);
    // Fails when the name is taken, by a folder, a file or a junction alike.
    if (CreateDirectoryW(Wide(candidate).c_str(), nullptr)) {
      Path = candidate;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      SetLastErr(Err);
      return false;
    }
  }
  SetLastErr(Err);
  return false;
}

namespace {
// Volume and file index of a name, after links; false when it cannot be opened.
bool FileIdentity(const std::string& Path, BY_HANDLE_FILE_INFORMATION& Info) {
  if (!IsPathName(Path)) return false;
  HANDLE h = CreateFileW(Wide(Path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &Info);
  CloseHandle(h);
  return ok;
}
}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!FileIdentity(A, a) || !FileIdentity(B, b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool SamePath(const std::string& A, const std::string& B) {
  auto full = [](const std::string& P) {
    std::wstring f = Wide(ExpandFileName(P));
    while (f.size() > 3 && (f.back() == L'\\' || f.back() == L'/')) f.pop_back();
    return f;
  };
  if (A.empty() || B.empty()) return false;
  const std::wstring a = full(A), b = full(B);
  // Ordinal and ignoring case, as the file system compares names.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsRegularFile(const std::string& Path) {
  DWORD a;
  return IsPathName(Path) && Attributes(Path, a) && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool WriteFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  return WriteWhole(Path, Bytes, _O_TRUNC, Err);
}

bool AppendFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  return WriteWhole(Path, Bytes, _O_APPEND, Err);
}

TAppendFile::~TAppendFile() { Close(); }

bool TAppendFile::Open(const std::string& Path) {
  Close();
  if (Path.empty()) return false;
  fFd = OpenShared(Path, _O_WRONLY | _O_CREAT | _O_APPEND);
  return fFd >= 0;
}

void TAppendFile::Close() {
  if (fFd >= 0) _close(fFd);
  fFd = -1;
}

bool TAppendFile::Write(const std::string& Bytes) { return fFd >= 0 && WriteAllFd(fFd, Bytes.data(), Bytes.size()); }

int64_t TAppendFile::Size() const {
  if (fFd < 0) return -1;
  return _filelengthi64(fFd);
}

bool ListDirectory(const std::string& Dir, std::vector<std::string>& Names, bool FilesOnly, std::string* Err) {
  if (!IsPathName(Dir)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    SetLastErr(Err);
    return false;
  }
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(Wide(IncludeTrailingPathDelimiter(Dir) + "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    // An empty drive root lists nothing at all; every other folder has "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND && DirectoryExists(Dir)) return true;
    SetLastErr(Err);
    return false;
  }
  do {
    std::string n = Narrow(d.cFileName, wcslen(d.cFileName));
    if (n == "." || n == "..") continue;
    if (FilesOnly && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    Names.push_back(n);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return true;
}

std::string LastErrorText() {
  DWORD code = GetLastError();
  return code != 0 ? Win32ErrorText(code) : ErrorText(errno);
}

std::string ErrorText(int Code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, Code) != 0) return "Error " + std::to_string(Code);
  return buf;
}

// ---- paths -----------------------------------------------------------------------------------
// (Names, folders and extensions are uPlatform.cpp, over the separators of uPlatform.h.)

std::string ExpandFileName(const std::string& Path) {
  std::wstring w = Wide(Path.empty() ? std::string(".") : Path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Path;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return Narrow(out);
}

std::string ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramDirectory() { return ExtractFilePath(ProgramPath()); }

std::string CurrentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::string(".");
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  buf.resize(n);
  return Narrow(buf);
}

std::string TempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return IncludeTrailingPathDelimiter(CurrentDirectory());
  return IncludeTrailingPathDelimiter(Narrow(buf, n));
}

// ---- processes -------------------------------------------------------------------------------

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

int ThreadId() { return static_cast<int>(GetCurrentThreadId()); }

bool SpawnDetached(const std::string& Program, const std::vector<std::string>& Args, std::string* Err) {
  // The shell's "open" of the program: each argument in quotation marks, nothing escaped
  // (the updater takes backslashes literally, so "C:\App\" keeps its last backslash).
  std::string params;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i) params += ' ';
    params += '"' + Args[i] + '"';
  }
  HINSTANCE r = ShellExecuteW(nullptr, nullptr, Wide(Program).c_str(), Wide(params).c_str(), nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(r) > 32) return true;
  SetErr(Err, Win32ErrorText(static_cast<DWORD>(reinterpret_cast<INT_PTR>(r))));
  return false;
}

std::string ProcessCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line ? Narrow(line, wcslen(line)) : std::string();
}

bool CommandLineHasArguments(const std::string& Line) { return !CommandLineArguments(Line).empty(); }

// ---- time ------------------------------------------------------------------------------------

TDateTime TClock::Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  TDateTime d;
  d.Year = t.wYear;
  d.Month = t.wMonth;
  d.Day = t.wDay;
  d.Hour = t.wHour;
  d.Minute = t.wMinute;
  d.Second = t.wSecond;
  d.Millisecond = t.wMilliseconds;
  return d;
}

int64_t TClock::MonotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

void TClock::Sleep(int Milliseconds) {
  if (Milliseconds > 0) ::Sleep(static_cast<DWORD>(Milliseconds));
}

int64_t FreeDiskSpace(const std::string& Path) {
  // The bytes free to the caller, within a quota where one applies.
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExW(Wide(Path).c_str(), &free, nullptr, nullptr)) return -1;
  return free.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free.QuadPart);
}

}  // namespace Platform
