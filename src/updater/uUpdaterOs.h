// The few operating-system services the updater needs. The updater shares no code with the
// client, so these are its own, kept small.
#pragma once

#include <string>
#include <vector>

namespace UpdaterOs {

#ifdef _WIN32
inline constexpr char PathDelim = '\\';
inline constexpr const char* BackupSuffix = ".backup.exe";
#else
inline constexpr char PathDelim = '/';
inline constexpr const char* BackupSuffix = ".backup";
#endif

// Something of the client that can be asked to end. On Linux a process; on Windows a
// top-level window (Pid holds its handle, which Windows keeps within 32 bits) of the process
// whose module is ExePath.
struct TProcessInfo {
  int Pid = 0;
  std::string ExePath;  // full path of the program; empty when it cannot be read
};

// Something of that name exists (a file, folder or link, also a dangling one).
bool PathExists(const std::string& Path);
bool DeleteFile(const std::string& Path);
bool RemoveDir(const std::string& Path);
// Renames; fails when the target exists (never replaces).
bool MoveNoReplace(const std::string& From, const std::string& To);
bool ReadFile(const std::string& Path, std::string& Bytes);
// Gives To the execute bits that From has, so a replaced program stays runnable.
void CarryExecuteBits(const std::string& From, const std::string& To);

std::vector<TProcessInfo> ListProcesses();
// The process name (what the system shows as its title); on Windows the window's text.
std::string ProcessTitle(int Pid);
// Asks the process to end (SIGTERM); on Windows posts WM_CLOSE to the window.
void RequestEnd(int Pid);
// Still running: exists and is not a zombie; on Windows the window still exists.
bool ProcessRunning(int Pid);
int OwnPid();

// Clears the blocked-signal mask inherited from the starter (the client blocks SIGTERM and the
// like for its own watcher thread, and exec keeps the mask), so the updater can be stopped.
void UnblockSignals();
// Output whose reader has gone away must not end the program halfway through its moves.
void IgnoreBrokenOutput();
void WriteLine(const std::string& Line);
// The program's arguments after its own path. On Windows they are read from the whole
// command line with the updater's own rules (see ParamsFromCommandLine), not the C runtime's,
// which would take the backslash before a closing quotation mark as an escape.
std::vector<std::string> Arguments(int Argc, char** Argv);
void SleepMs(int Milliseconds);

}  // namespace UpdaterOs
