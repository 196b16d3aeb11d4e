/*
 * Implements the platform layer over POSIX system calls and raw descriptors. Console output from
 * all threads goes through one mutex, so text written to standard output and standard error is
 * never interleaved. File operations report failure as false, and where an Err pointer is given
 * they store the system's reason, taken from errno through ErrorText right after the failing call.
 * TInputFile, TNewFile and TAppendFile each own one descriptor, which Open or Create sets and
 * Close or the destructor releases, so reads and writes need a successful open first.
 */
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "messages/uMessages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <iostream>
#include <mutex>

// The process environment, passed unchanged to posix_spawn so the started program inherits it.
extern char** environ;

namespace Platform {

namespace {

// Shared by ConsoleWriteLine, ConsoleWrite and StdErrWrite, so a progress line on standard error
// never splits an output line.
std::mutex ConsoleLock;

// write() may take fewer bytes than asked, so the loop advances until all are written; EINTR is
// retried, and any other error returns false with errno left for the caller's ErrorText.
bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    ssize_t n = ::write(Fd, Data, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    Data += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// A null Err means the caller does not want the reason.
void SetErr(std::string* Err, const std::string& Text) {
  if (Err) *Err = Text;
}

// A name the system can look up: not empty and without a NUL, which would end it early and
// name another file (a configuration line "a.pdf<NUL>x" is not "a.pdf").
bool IsPathName(const std::string& Path) { return !Path.empty() && Path.find('\0') == std::string::npos; }

}  // namespace

// The line end is appended first so text and "\n" go out under one lock; write errors are ignored.
void ConsoleWriteLine(const std::string& Line) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  std::string s = Line + "\n";
  WriteAll(STDOUT_FILENO, s.data(), s.size());
}

void ConsoleWrite(const std::string& Text) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  WriteAll(STDOUT_FILENO, Text.data(), Text.size());
}

// Reads one byte at a time so nothing past the newline is taken from standard input and lost to
// the next call; a "\r" before the newline stays in Line.
bool ConsoleReadLine(std::string& Line, std::stop_token Stop) {
  Line.clear();
  // A stop writes to this pipe, which ends the wait for input at once.
  int wake[2];
  if (::pipe(wake) != 0) return false;
  // Declared before onStop, so onStop is destroyed first and its callback can never write to a
  // closed pipe.
  struct TClose {
    int* Fds;
    ~TClose() {
      ::close(Fds[0]);
      ::close(Fds[1]);
    }
  } closeWake{wake};
  // If the stop was already requested, the callback runs at once, so the first poll returns
  // immediately.
  std::stop_callback onStop(Stop, [&wake] {
    const char b = 0;
    (void)!::write(wake[1], &b, 1);
  });
  char c;
  bool any = false;
  while (true) {
    // Rebuilt on each pass because poll writes the revents fields.
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    // Checked after every wake, whichever descriptor woke it, so a stop wins over waiting input.
    if (Stop.stop_requested()) return false;
    // A poll failure other than a signal ends the read with whatever was gathered.
    if (ready < 0 && errno != EINTR) return any;
    if (ready <= 0) continue;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of input a partial last line still counts: "abc" then end gives true with Line "abc";
    // nothing read gives false.
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    Line += c;
  }
}

bool StdErrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StdErrColumns() {
  winsize w{};
  // ws_col may itself be 0 when the terminal reports no size.
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 ? w.ws_col : 0;
}

void StdErrWrite(const std::string& Text) {
  std::lock_guard<std::mutex> g(ConsoleLock);
  WriteAll(STDERR_FILENO, Text.data(), Text.size());
}

bool FileExists(const std::string& Path) {
  struct stat st;
  // stat follows links, so a link to a file counts and a dangling link does not; a FIFO or device
  // counts as a file.
  return IsPathName(Path) && ::stat(Path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat st;
  return IsPathName(Path) && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& Path) {
  if (Path.empty()) return false;
  // 0777 is narrowed by the umask; a directory that already exists counts as created, while a file
  // of that name fails.
  return ::mkdir(Path.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(Path));
}

// Trailing separators are stripped (a lone "/" kept) and parents made first: "/a/b/" becomes
// "/a/b", its parent "/a" has its separator at 0 so no deeper recursion, then "/a" and "/a/b" are
// created.
bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  std::string p = Path;
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  if (DirectoryExists(p)) return true;
  auto slash = p.find_last_of(PathDelim);
  if (slash != std::string::npos && slash > 0) {
    if (!ForceDirectories(p.substr(0, slash))) return false;
  }
  return CreateDir(p);
}

bool DeleteFile(const std::string& Path) { return ::unlink(Path.c_str()) == 0; }

bool RemoveDir(const std::string& Path) { return ::rmdir(Path.c_str()) == 0; }

// lstat does not follow links, so a link is unlinked itself and its target is never touched; a
// missing path counts as removed.
bool RemoveTree(const std::string& Path) {
  struct stat st;
  if (::lstat(Path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(Path.c_str()) == 0;
  std::vector<std::string> names;
  // Failures on children are not reported one by one; the final rmdir fails while anything is
  // left, so true means the whole tree is gone.
  if (ListDirectory(Path, names, false)) {
    for (const auto& n : names) RemoveTree(IncludeTrailingPathDelimiter(Path) + n);
  }
  return ::rmdir(Path.c_str()) == 0;
}

bool MoveNoReplace(const std::string& From, const std::string& To, std::string* Err) {
  // renameat2 with RENAME_NOREPLACE: plain rename() would silently replace the target.
  long r = ::syscall(SYS_renameat2, AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), 1 /* RENAME_NOREPLACE */);
  if (r == 0) return true;
  SetErr(Err, ErrorText(errno));
  return false;
}

bool CopyFile(const std::string& From, const std::string& To, std::string* Err) {
  int in = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  struct stat st;
  ::fstat(in, &st);
  // The copy gets the source's permission bits under the umask; an existing target is truncated
  // and overwritten.
  int out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    SetErr(Err, ErrorText(errno));
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    if (!WriteAll(out, buf, static_cast<size_t>(n))) { ok = false; break; }
  }
  // errno is still the failed read's or write's, as nothing runs in between.
  if (!ok) SetErr(Err, ErrorText(errno));
  ::close(in);
  // A failed close of the target is reported only when the copy itself succeeded, so the first
  // error is kept.
  if (::close(out) != 0 && ok) {
    SetErr(Err, ErrorText(errno));
    ok = false;
  }
  return ok;
}

int64_t FileSize(const std::string& Path) {
  struct stat st;
  // stat follows links; -1 for any stat failure, not only a missing file.
  if (::stat(Path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

namespace {

// What a file that is not regular is, for the reason of its refusal.
std::string KindText(mode_t Mode) {
  if (S_ISDIR(Mode)) return MsgNotRegularDirectory;
  if (S_ISFIFO(Mode)) return MsgNotRegularFifo;
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return MsgNotRegularDevice;
  if (S_ISSOCK(Mode)) return MsgNotRegularSocket;
  return MsgNotRegularOther;
}

}  // namespace

TInputFile::~TInputFile() { Close(); }

bool TInputFile::Open(const std::string& Path, std::string* Err) {
  Close();
  if (!IsPathName(Path)) {
    SetErr(Err, ErrorText(ENOENT));
    return false;
  }
  // Without a writer a FIFO would hold a blocking open for ever: open without waiting,
  // look at what was opened, and only then read as usual.
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  struct stat st;
  // fstat on the descriptor checks the very file that was opened, not whatever the name leads to
  // now.
  if (::fstat(fd, &st) != 0) {
    SetErr(Err, ErrorText(errno));
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetErr(Err, KindText(st.st_mode));
    ::close(fd);
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored so later reads behave as usual.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fHandle = fd;
  return true;
}

void TInputFile::Close() {
  if (fHandle != -1) ::close(static_cast<int>(fHandle));
  fHandle = -1;
}

// The stop is checked once per call, before reading; with at most ReadSlice per call, e.g. 1 MiB
// of a 4 MiB request, a stop takes effect at the next call.
int64_t TInputFile::Read(void* Buffer, size_t Size, std::string* Err) {
  if (fHandle == -1) {
    SetErr(Err, ErrorText(EBADF));
    return -1;
  }
  if (fStop.stop_requested()) {
    SetErr(Err, MsgReadStopped);
    return -1;
  }
  while (true) {
    ssize_t n = ::read(static_cast<int>(fHandle), Buffer, std::min(Size, ReadSlice));
    if (n >= 0) return n;
    if (errno != EINTR) break;
  }
  SetErr(Err, ErrorText(errno));
  return -1;
}

bool TInputFile::Seek(int64_t Offset) {
  // True only when the position lands exactly on Offset.
  return fHandle != -1 && ::lseek(static_cast<int>(fHandle), static_cast<off_t>(Offset), SEEK_SET) == Offset;
}

int64_t TInputFile::Size() const {
  struct stat st;
  if (fHandle == -1 || ::fstat(static_cast<int>(fHandle), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

TNewFile::~TNewFile() { Close(); }

bool TNewFile::Create(const std::string& Path, std::string* Err) {
  Close();
  if (!IsPathName(Path)) {
    SetErr(Err, ErrorText(ENOENT));
    return false;
  }
  // O_EXCL refuses any name that exists, a dangling link included; O_NOFOLLOW says so twice.
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  fHandle = fd;
  return true;
}

bool TNewFile::Write(const void* Data, size_t Size, std::string* Err) {
  if (fHandle == -1 || !WriteAll(static_cast<int>(fHandle), static_cast<const char*>(Data), Size)) {
    SetErr(Err, ErrorText(fHandle == -1 ? EBADF : errno));
    return false;
  }
  return true;
}

bool TNewFile::WriteAt(int64_t Offset, const void* Data, size_t Size, std::string* Err) {
  if (fHandle == -1) {
    SetErr(Err, ErrorText(EBADF));
    return false;
  }
  const char* p = static_cast<const char*>(Data);
  while (Size > 0) {
    // pwrite leaves the file offset alone, so a later Write continues at the end of what it wrote.
    ssize_t n = ::pwrite(static_cast<int>(fHandle), p, Size, static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write is reported as EIO so the loop cannot spin.
      SetErr(Err, ErrorText(n == 0 ? EIO : errno));
      return false;
    }
    p += n;
    Size -= static_cast<size_t>(n);
    Offset += n;
  }
  return true;
}

bool TNewFile::Close(std::string* Err) {
  if (fHandle == -1) return true;
  const int fd = static_cast<int>(fHandle);
  // Cleared before closing, so a second Close or the destructor returns true without closing
  // again.
  fHandle = -1;
  if (::close(fd) != 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  return true;
}

std::string RandomToken(size_t Length) {
  static const char Chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < Length) {
    unsigned char buf[64];
    // Each pass takes 64 random bytes and loops until Length characters are kept; Length 0 returns
    // an empty string.
    ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No random source (never on a current system): time and counter still differ per call.
      static std::atomic<unsigned> counter{0};
      timespec ts;
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^ (++counter * 0x9E3779B97F4A7C15ULL);
      // Spreads the eight bytes of x over the whole buffer, repeating every eight.
      for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<unsigned char>(x >> ((i % 8) * 8));
      n = sizeof buf;
    }
    // 252 = 7 * 36: bytes above it are dropped, so every character is equally likely.
    for (ssize_t i = 0; i < n && out.size() < Length; ++i)
      if (buf[i] < 252) out += Chars[buf[i] % 36];
  }
  return out;
}

bool CreatePrivateDirectory(const std::string& Parent, const std::string& Prefix, std::string& Path, std::string* Err) {
  const std::string base = IncludeTrailingPathDelimiter(Parent) + Prefix;
  // Only EEXIST leads to another name; after 16 taken names the reason is EEXIST. The umask can
  // only remove bits from 0700, so the folder stays owner-only.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = base + RandomToken(12);
    // mkdir never follows a link at the last step and fails when the name is taken.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      Path = candidate;
      return true;
    }
    if (errno != EEXIST) {
      SetErr(Err, ErrorText(errno));
      return false;
    }
  }
  SetErr(Err, ErrorText(EEXIST));
  return false;
}

bool SameFile(const std::string& A, const std::string& B) {
  struct stat a, b;
  if (!IsPathName(A) || !IsPathName(B) || ::stat(A.c_str(), &a) != 0 || ::stat(B.c_str(), &b) != 0) return false;
  // Device plus inode names one file, so hard links and symbolic links to it compare equal.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compares text only: links are not resolved and case matters, so "/tmp/x/" and "/tmp/./x" match
// but two links to one file do not.
bool SamePath(const std::string& A, const std::string& B) {
  auto full = [](const std::string& P) {
    std::string f = ExpandFileName(P);
    while (f.size() > 1 && f.back() == PathDelim) f.pop_back();
    return f;
  };
  return !A.empty() && !B.empty() && full(A) == full(B);
}

bool IsRegularFile(const std::string& Path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts.
  return IsPathName(Path) && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Opens with Flags, writes everything, closes; a failed close counts as a failed write.
bool WriteWhole(const std::string& Path, const std::string& Bytes, int Flags, std::string* Err) {
  // 0666 is narrowed by the umask; the file is written in place, so a failure leaves it truncated
  // or partly written.
  int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | Flags, 0666);
  if (fd < 0) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  bool ok = WriteAll(fd, Bytes.data(), Bytes.size());
  if (!ok) SetErr(Err, ErrorText(errno));
  if (::close(fd) != 0 && ok) {
    SetErr(Err, ErrorText(errno));
    ok = false;
  }
  return ok;
}

}  // namespace

bool WriteFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  return WriteWhole(Path, Bytes, O_TRUNC, Err);
}

TAppendFile::~TAppendFile() { Close(); }

bool TAppendFile::Open(const std::string& Path) {
  Close();
  if (Path.empty()) return false;
  // Failures give only false; no reason is kept.
  fFd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fFd >= 0;
}

void TAppendFile::Close() {
  if (fFd >= 0) ::close(fFd);
  fFd = -1;
}

bool TAppendFile::Write(const std::string& Bytes) { return fFd >= 0 && WriteAll(fFd, Bytes.data(), Bytes.size()); }

int64_t TAppendFile::Size() const {
  struct stat st;
  if (fFd < 0 || ::fstat(fFd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool AppendFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  // Opens and closes the file on each call.
  return WriteWhole(Path, Bytes, O_APPEND, Err);
}

// Names are appended without clearing the vector.
bool ListDirectory(const std::string& Dir, std::vector<std::string>& Names, bool FilesOnly, std::string* Err) {
  if (!IsPathName(Dir)) {
    SetErr(Err, ErrorText(ENOENT));
    return false;
  }
  DIR* d = ::opendir(Dir.c_str());
  if (!d) {
    SetErr(Err, ErrorText(errno));
    return false;
  }
  std::string base = IncludeTrailingPathDelimiter(Dir);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (FilesOnly) {
      bool isDir = e->d_type == DT_DIR;
      // Some file systems report DT_UNKNOWN, and a link's own type says nothing of its target, so
      // these are stat'ed: a link to a folder is left out, a dangling link kept.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) isDir = DirectoryExists(base + n);
      if (isDir) continue;
    }
    Names.push_back(n);
  }
  ::closedir(d);
  return true;
}

std::string LastErrorText() { return ErrorText(errno); }

std::string ErrorText(int Code) {
  char buf[256];
  // The GNU strerror_r returns a pointer, to buf or to a static text, copied into the string at
  // once.
  return ::strerror_r(Code, buf, sizeof buf);
}

// Works on text alone: a relative path is joined to the current directory, "." and empty steps
// dropped, ".." removes one step but never climbs above the root, links unresolved. With cwd
// "/home/u", "a/../b/./c/" gives "/home/u/b/c/"; "/.." gives "/".
std::string ExpandFileName(const std::string& Path) {
  std::string full = (!Path.empty() && Path[0] == PathDelim) ? Path : IncludeTrailingPathDelimiter(CurrentDirectory()) + Path;
  std::vector<std::string> parts;
  size_t start = 0;
  // "<=" also handles the last step, even when empty after a final separator.
  while (start <= full.size()) {
    auto end = full.find(PathDelim, start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += PathDelim + p;
  if (out.empty()) out = std::string(1, PathDelim);
  if (!full.empty() && full.back() == PathDelim && out.back() != PathDelim) out += PathDelim;
  return out;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink adds no NUL, so the length n builds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramDirectory() { return ExtractFilePath(ProgramPath()); }

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // "." when getcwd fails.
  if (!::getcwd(buf, sizeof buf)) return std::string(".");
  return buf;
}

std::string TempDirectory() {
  const char* t = ::getenv("TMPDIR");
  // TMPDIR is used only when set and not empty.
  return IncludeTrailingPathDelimiter(t && *t ? t : "/tmp");
}

int ProcessId() { return static_cast<int>(::getpid()); }

// The kernel's thread id; it equals ProcessId only on the main thread.
int ThreadId() { return static_cast<int>(::gettid()); }

bool SpawnDetached(const std::string& Program, const std::vector<std::string>& Args, std::string* Err) {
  std::vector<char*> argv;
  // argv points into Program and Args, which outlive the call; posix_spawn takes Program as a path
  // and does not search PATH.
  argv.push_back(const_cast<char*>(Program.c_str()));
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The started program begins with no signal blocked: our own mask (the stop-request
  // watcher blocks SIGTERM) must not carry over, or it could not be stopped.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Nor does our ignored SIGPIPE: the program gets the usual default.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  // POSIX_SPAWN_SETSID starts the program in its own session; the other two flags make the mask
  // and default set above take effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = ::posix_spawn(&pid, Program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns the error number itself rather than setting errno.
    SetErr(Err, ErrorText(rc));
    return false;
  }
  return true;
}

TDateTime TClock::Now() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  ::localtime_r(&ts.tv_sec, &t);
  TDateTime d;
  d.Year = t.tm_year + 1900;
  d.Month = t.tm_mon + 1;
  d.Day = t.tm_mday;
  d.Hour = t.tm_hour;
  d.Minute = t.tm_min;
  d.Second = t.tm_sec;
  // Milliseconds come from the same reading as the seconds, so they never disagree.
  d.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return d;
}

int64_t TClock::MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Unaffected by changes to the wall clock: 5 s and 250000000 ns give 5250.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void TClock::Sleep(int Milliseconds) {
  if (Milliseconds <= 0) return;
  // 1500 ms becomes {1 s, 500000000 ns}.
  timespec ts{Milliseconds / 1000, static_cast<long>(Milliseconds % 1000) * 1000000L};
  // nanosleep writes the time left back into ts, so an interrupted sleep resumes with the
  // remainder instead of starting over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int64_t FreeDiskSpace(const std::string& Path) {
  struct statvfs st;
  if (::statvfs(Path.c_str(), &st) != 0) return -1;
  // f_bavail: what an unprivileged user may still use, without the blocks kept for root.
  unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  // Clamped so a huge file system cannot overflow int64_t.
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
}

}  // namespace Platform
