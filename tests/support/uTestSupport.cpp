/*
 * POSIX versions of the test fixtures. They cover recursive removal, temporary folders from
 * mkdtemp, reading and listing files, and RunProcess. RunProcess forks the program with its three
 * standard streams on pipes. It then polls them, writing input as the pipe accepts it and
 * collecting output. The loop ends when both output pipes have closed or the deadline kills the
 * child. Watch is called after every poll round.
 */
#include "uTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

namespace {

// Cuts the path at each '/' after the first character and makes each ancestor in order; mkdir
// failing on an existing folder is ignored. For "/t/a/b.txt" this makes "/t" and then "/t/a".
// Starting at 1 avoids an empty name for a leading '/'.
void MakeParents(const std::string& Path) {
  for (size_t i = 1; i < Path.size(); ++i)
    if (Path[i] == '/') mkdir(Path.substr(0, i).c_str(), 0755);
}

}  // namespace

void RemoveAll(const std::string& P) {
  struct stat st;
  // lstat makes a symlink to a folder be unlinked rather than followed. A missing path returns at
  // once.
  if (lstat(P.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Adding permissions first lets a folder that a test made read-only be listed and emptied.
    chmod(P.c_str(), 0755);
    if (DIR* d = opendir(P.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") RemoveAll(P + "/" + n);
      }
      closedir(d);
    }
    rmdir(P.c_str());
  } else {
    unlink(P.c_str());
  }
}

TTempDir::TTempDir() {
  const char* t = getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zentrik-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  fPath = buf.data();
}

TTempDir::~TTempDir() { RemoveAll(fPath); }

std::string TTempDir::Write(const std::string& Name, const std::string& Bytes) const {
  // A name starting with '/' is used as given; any other name is placed under the folder.
  std::string p = Name.size() && Name[0] == '/' ? Name : fPath + "/" + Name;
  MakeParents(p);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << Bytes;
  return p;
}

TProcessResult RunProcess(const std::string& Program, const std::vector<std::string>& Args, const std::string& WorkDir,
                          const std::string& Input, int TimeoutMs, const std::vector<std::string>& Env,
                          const TProcessWatch& Watch) {
  TProcessResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  // O_CLOEXEC closes the original pipe ends at exec; the dup2 copies on 0, 1 and 2 do not carry
  // the flag and so stay open.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A failed chdir or exec exits with 127, which the parent reads as ExitCode.
    if (!WorkDir.empty() && chdir(WorkDir.c_str()) != 0) _exit(127);
    for (const auto& e : Env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(Program.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  size_t written = 0;
  // A watched run keeps standard input open until the program ends, as a terminal would.
  bool inputDone = Input.empty();
  // Closing at once gives the child end-of-file on its first read of standard input.
  if (inputDone && !Watch) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  int64_t deadline = NowMs() + TimeoutMs;
  bool outOpen = true, errOpen = true;
  // With SIGPIPE ignored, writing to a child that closed its input returns an error (w < 0) rather
  // than killing the test process.
  signal(SIGPIPE, SIG_IGN);
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
    if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
    if (!inputDone && inPipe[1] >= 0) fds.push_back({inPipe[1], POLLOUT, 0});
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      r.TimedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // A watched run wakes at least every 50 ms so that Watch is called on time. Other runs wake
    // each second to check the deadline.
    int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left, Watch ? 50 : 1000)));
    if (n < 0 && errno == EINTR) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inPipe[1]) {
        ssize_t w = write(inPipe[1], Input.data() + written, Input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A failed write, or one that finishes Input, ends the input. A watched run keeps the pipe
        // open unless the write failed.
        if (w < 0 || written >= Input.size()) {
          inputDone = true;
          if (!Watch || w < 0) {
            close(inPipe[1]);
            inPipe[1] = -1;
          }
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(p.fd, buf, sizeof buf);
      // End-of-file, an error or a hang-up closes that stream. The loop can end when both streams
      // close, before the child exits; waitpid below then waits for it.
      if (got <= 0) {
        (p.fd == outPipe[0] ? outOpen : errOpen) = false;
      } else {
        (p.fd == outPipe[0] ? r.Out : r.Err).append(buf, static_cast<size_t>(got));
      }
    }
    if (Watch) Watch(pid, r.Out);
  }
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal or by the time-out reports -1.
  r.ExitCode = WIFEXITED(status) && !r.TimedOut ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadText(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& Path) {
  struct stat st;
  return stat(Path.c_str(), &st) == 0;
}

std::vector<std::string> ListNames(const std::string& Dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace TestSupport
