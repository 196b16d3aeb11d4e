// The operating-system layer. The rest of the code base includes no POSIX header; another
// platform is one more implementation of these functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/uStopRequest.h"

#ifdef _WIN32
// Library headers (curl, libarchive) bring in windows.h, which maps these names to its own
// A/W functions; below they name ours. (Where windows.h comes later, see the aliases below.)
#undef DeleteFile
#undef CopyFile
#endif

namespace Platform {

#ifdef _WIN32
inline constexpr char PathDelim = '\\';
// "/" separates steps too, as Windows accepts it; a drive's ":" also ends what comes before a
// file name ("C:name").
inline constexpr const char* PathDelims = "\\/";
inline constexpr const char* NamePrefixEnds = "\\/:";
// Programs carry this ending: "zentrik.exe", "update.exe".
inline constexpr const char* ExeSuffix = ".exe";
#else
inline constexpr char PathDelim = '/';
inline constexpr const char* PathDelims = "/";
inline constexpr const char* NamePrefixEnds = "/";
inline constexpr const char* ExeSuffix = "";
#endif

#ifdef _WIN32
// UTF-8 text to and from the UTF-16 of the wide Windows functions.
std::wstring Wide(const std::string& Text);
std::string Narrow(const std::wstring& Text);
std::string Narrow(const wchar_t* Text, size_t Size);
#endif

// ---- console --------------------------------------------------------------------------
// One line to standard output, with the platform line end, flushed; safe from any thread.
void ConsoleWriteLine(const std::string& Line);
// Text to standard output as one write, without a line end.
void ConsoleWrite(const std::string& Text);
// Reads one line from standard input; false at end of input or once Stop is requested, which
// ends the wait within a tenth of a second.
bool ConsoleReadLine(std::string& Line, std::stop_token Stop);
bool StdErrIsTerminal();
// Columns of the terminal that standard error shows in; 0 when it is none or unknown.
int StdErrColumns();
// Text to standard error as it is (progress lines use "\r" to rewrite themselves).
void StdErrWrite(const std::string& Text);

// ---- files and directories --------------------------------------------------------------
bool FileExists(const std::string& Path);       // exists and is not a directory
bool DirectoryExists(const std::string& Path);
bool CreateDir(const std::string& Path);        // the last level only
bool ForceDirectories(const std::string& Path); // with every missing parent
bool DeleteFile(const std::string& Path);
bool RemoveDir(const std::string& Path);        // an empty directory
// Recursively removes a directory tree; true when nothing is left.
bool RemoveTree(const std::string& Path);
// Moves a file or directory; fails when the target exists (never replaces). Err gets the reason.
bool MoveNoReplace(const std::string& From, const std::string& To, std::string* Err = nullptr);
bool CopyFile(const std::string& From, const std::string& To, std::string* Err = nullptr);
#ifdef _WIN32
// In a unit that includes windows.h after this header, Platform::DeleteFile reads
// Platform::DeleteFileA (or W): the same functions under those names.
inline bool DeleteFileA(const std::string& Path) { return DeleteFile(Path); }
inline bool DeleteFileW(const std::string& Path) { return DeleteFile(Path); }
inline bool CopyFileA(const std::string& From, const std::string& To, std::string* Err = nullptr) {
  return CopyFile(From, To, Err);
}
inline bool CopyFileW(const std::string& From, const std::string& To, std::string* Err = nullptr) {
  return CopyFile(From, To, Err);
}
#endif
// Size in bytes, -1 when the file does not exist.
int64_t FileSize(const std::string& Path);
// Whole file into Bytes, read as a TInputFile (below): false (with Err) when it cannot be
// read, is not a regular file, or Stop is requested meanwhile.
bool ReadFile(const std::string& Path, std::string& Bytes, std::string* Err = nullptr,
              std::stop_token Stop = StopToken());
// Writes (replaces) a whole file.
bool WriteFile(const std::string& Path, const std::string& Bytes, std::string* Err = nullptr);
// Appends to a file, creating it when missing.
bool AppendFile(const std::string& Path, const std::string& Bytes, std::string* Err = nullptr);
// Names (not paths) of the entries directly inside Dir, in the order the file system lists
// them; with FilesOnly, directories are left out. False when Dir cannot be read.
bool ListDirectory(const std::string& Dir, std::vector<std::string>& Names, bool FilesOnly, std::string* Err = nullptr);
// A file opened for appending through a bare descriptor: each Write is one write() at the end
// of the file (O_APPEND), nothing is buffered, and other programs may read the file meanwhile.
class TAppendFile {
 public:
  TAppendFile() = default;
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;
  // Opens (creating when missing) Path; an open file is closed first.
  bool Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return fFd >= 0; }
  bool Write(const std::string& Bytes);
  // Size of the open file in bytes, -1 when none is open.
  int64_t Size() const;

 private:
  int fFd = -1;
};
// An outside file opened for reading (a document, an order file, a shipment). Only a regular
// file is accepted, and that is checked on the open handle, so nothing can be swapped in
// between; the open itself never waits (a FIFO without a writer, a device). Reads go in
// slices and fail once a stop is requested, so no read keeps a stop waiting.
class TInputFile {
 public:
  // Largest piece one Read asks the system for.
  static constexpr size_t ReadSlice = 1 << 20;

  // Stop ends a read under way: Read then fails.
  explicit TInputFile(std::stop_token Stop = StopToken()) : fStop(std::move(Stop)) {}
  ~TInputFile();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;
  // An open file is closed first. False with the reason (the system's, or the kind of file
  // that was refused).
  bool Open(const std::string& Path, std::string* Err = nullptr);
  void Close();
  bool IsOpen() const { return fHandle != -1; }
  // Up to Size bytes (at most ReadSlice); 0 at the end, -1 on a failure or a stop request.
  int64_t Read(void* Buffer, size_t Size, std::string* Err = nullptr);
  bool Seek(int64_t Offset);
  // Size of the open file, -1 when none is open.
  int64_t Size() const;

 private:
  intptr_t fHandle = -1;  // descriptor, or HANDLE on Windows
  std::stop_token fStop;
};

// A file we make ourselves: created exclusively (never under a name that exists, never
// through a link planted there), readable and writable by its owner only.
class TNewFile {
 public:
  TNewFile() = default;
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;
  // False with the reason when the name exists (whatever it is) or cannot be created.
  bool Create(const std::string& Path, std::string* Err = nullptr);
  bool Write(const void* Data, size_t Size, std::string* Err = nullptr);
  // Overwrites bytes already written, at Offset from the start.
  bool WriteAt(int64_t Offset, const void* Data, size_t Size, std::string* Err = nullptr);
  // A failed close counts as a failed write.
  bool Close(std::string* Err = nullptr);
  bool IsOpen() const { return fHandle != -1; }

 private:
  intptr_t fHandle = -1;
};

// Creates a new folder Parent/Prefix<random> that only its owner may enter, under a name
// nobody can guess or take first; Path gets its full path (without a final separator).
bool CreatePrivateDirectory(const std::string& Parent, const std::string& Prefix, std::string& Path,
                            std::string* Err = nullptr);
// Letters and digits from the system's random source.
std::string RandomToken(size_t Length);
// Both names lead to the same file (after links). False when either cannot be looked up.
bool SameFile(const std::string& A, const std::string& B);
// The same full path (ExpandFileName), a final separator aside; on Windows letter case aside.
bool SamePath(const std::string& A, const std::string& B);
// A regular file (after links): not a folder, FIFO, device or socket.
bool IsRegularFile(const std::string& Path);

// Text of the last OS error (errno), for messages.
std::string LastErrorText();
std::string ErrorText(int Code);

// ---- paths ---------------------------------------------------------------------------------
std::string ExtractFileName(const std::string& Path);  // after the last separator
std::string ExtractFilePath(const std::string& Path);  // up to and including the last separator
std::string ExtractFileExt(const std::string& Path);   // from the last dot of the name, dot included
std::string IncludeTrailingPathDelimiter(const std::string& Path);
std::string ExpandFileName(const std::string& Path);   // absolute, without "." and ".." steps
// Directory of the running program, with its trailing separator.
std::string ProgramDirectory();
// Full path of the running program.
std::string ProgramPath();
std::string CurrentDirectory();
std::string TempDirectory();  // system temporary directory, with its trailing separator

// ---- processes and threads --------------------------------------------------------------
int ProcessId();
int ThreadId();
// Starts Program with Args (argv[1..]) in a new session, not waited for; output inherited.
// On Windows through the shell's "open", every argument enclosed in quotation marks and the
// arguments joined by blanks, a backslash before a closing quotation mark kept as it is.
bool SpawnDetached(const std::string& Program, const std::vector<std::string>& Args, std::string* Err = nullptr);

#ifdef _WIN32
// The process's whole command line as it came (program path included), as UTF-8, and
// whether anything follows the program path.
std::string ProcessCommandLine();
bool CommandLineHasArguments(const std::string& Line);
#endif
// What follows the program path of a whole Windows command line (the first item, quoted
// stretches included), without the white space in front; empty when nothing follows.
std::string CommandLineArguments(const std::string& Line);

// ---- time ------------------------------------------------------------------------------------
struct TDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Replaceable clock: tests install their own to fix time stamps and skip waiting.
class TClock {
 public:
  virtual ~TClock() = default;
  virtual TDateTime Now();            // local time with milliseconds
  virtual int64_t MonotonicMs();      // for durations
  virtual void Sleep(int Milliseconds);
};

TClock& Clock();
// Installs a clock (nullptr restores the system clock). Not thread-safe: set it before use.
void SetClock(std::shared_ptr<TClock> C);

inline TDateTime Now() { return Clock().Now(); }
inline int64_t MonotonicMs() { return Clock().MonotonicMs(); }
inline void SleepMs(int Milliseconds) { Clock().Sleep(Milliseconds); }

// ---- disk space ------------------------------------------------------------------------------
// Bytes this user may still write on the file system that holds Path (an existing file or
// folder); -1 when the system cannot tell.
int64_t FreeDiskSpace(const std::string& Path);

}  // namespace Platform
