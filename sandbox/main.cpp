// zentrik-sandbox: a local HTTPS stand-in for the operator's order, letter and version
// services, for trying scripts and for the end-to-end tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "uCertificates.h"
#include "uSandboxFaults.h"
#include "uSandboxOptions.h"
#include "uSandboxServer.h"
#include "uSandboxServices.h"
#include "uSandboxStore.h"

namespace {

// Tries mkdir at every '/' and at the full path, ignoring errors, because parts that already exist
// fail. "a/b" tries "a" and then "a/b". The result depends only on whether Path ends up as a
// directory.
bool MakeDirs(const std::string& Path) {
  for (size_t i = 1; i <= Path.size(); ++i)
    if (i == Path.size() || Path[i] == '/') mkdir(Path.substr(0, i).c_str(), 0755);
  struct stat st;
  return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Two sandboxes may start at once on one CA folder: the first makes the files, the other
// waits on the lock and then finds them. Refused: a file in the way is not the sandbox's.
TCertificatesOutcome PrepareCertificates(const TSandboxConfig& Cfg, std::string& Err) {
  if (!MakeDirs(Cfg.CaDir)) {
    Err = "cannot create the CA folder " + Cfg.CaDir + ": " + std::strerror(errno);
    return TCertificatesOutcome::Failed;
  }
  // The lock file lives in the CA folder itself, which serialises EnsureCertificates between
  // processes, as the function requires.
  std::string lockPath = Cfg.CaDir + "/.sandbox-ca.lock";
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    Err = "cannot open " + lockPath + ": " + std::strerror(errno);
    return TCertificatesOutcome::Failed;
  }
  // flock is retried only when a signal interrupted it.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  TCertificatesOutcome outcome = EnsureCertificates(Cfg.CaDir, &Err);
  // CaCopy is set only when the build's CA file is not named ca.pem. The path is split into folder
  // and name. Without a slash, npos + 1 wraps to 0, so the folder is "." and the name is the whole
  // path. "certs/my.pem" gives "certs/" and "my.pem".
  if (outcome == TCertificatesOutcome::Ready && !Cfg.CaCopy.empty()) {
    auto slash = Cfg.CaCopy.rfind('/');
    std::string dir = slash == std::string::npos ? "." : Cfg.CaCopy.substr(0, slash + 1);
    outcome = WriteOwnFile(dir, Cfg.CaCopy.substr(slash + 1), ReadAll(CertificateFilesIn(Cfg.CaDir).CaCert), &Err);
  }
  // The copy is made before the unlock, so a second sandbox that waited finds it finished.
  flock(fd, LOCK_UN);
  close(fd);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TSandboxConfig cfg;
  std::string err;
  if (!ParseSandboxArgs(args, cfg, err)) {
    std::cerr << "zentrik-sandbox: " << err << "\n\n" << SandboxUsage();
    return 2;
  }
  if (cfg.Help) {
    std::cout << SandboxUsage();
    return 0;
  }
  TSandboxStore store(cfg.DataDir);
  // --list only reads the data folder. It prepares nothing, makes no certificates and serves
  // nothing.
  if (cfg.List) {
    struct stat st;
    if (stat(cfg.DataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::cerr << "zentrik-sandbox: no data folder " << cfg.DataDir << "\n";
      return 1;
    }
    std::cout << store.Inventory();
    return 0;
  }

  // Each --misbehave command is applied in the order given. A bad one is a usage error, with exit
  // code 2.
  TFaultPlan faults(cfg.Version);
  for (const auto& m : cfg.Misbehave) {
    if (!faults.Apply(m, err)) {
      std::cerr << "zentrik-sandbox: --misbehave " << m << ": " << err << "\n";
      return 2;
    }
  }
  if (!store.Prepare(err)) {
    std::cerr << "zentrik-sandbox: " << err << "\n";
    return 1;
  }
  // Refused exits with 2, like a usage error, because the user must change the folder or the
  // arguments. Failed exits with 1.
  if (TCertificatesOutcome ca = PrepareCertificates(cfg, err); ca != TCertificatesOutcome::Ready) {
    std::cerr << "zentrik-sandbox: " << err << "\n";
    return ca == TCertificatesOutcome::Refused ? 2 : 1;
  }
  // A package folder without update.list only produces a warning, and the sandbox still starts.
  if (!cfg.PackageDir.empty()) {
    struct stat st;
    if (stat((cfg.PackageDir + "/update.list").c_str(), &st) != 0)
      std::cerr << "zentrik-sandbox: warning: " << cfg.PackageDir << " holds no update.list\n";
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  // If SIGINT and SIGTERM were not blocked, their default action would end the process without
  // server.Stop.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a dropped or vanished client must not end the sandbox

  TSandboxServices services(cfg, store, faults);
  TSandboxServer server(cfg, store, faults, services);
  TCertificateFiles certs = CertificateFilesIn(cfg.CaDir);
  if (!server.Start(certs, err)) {
    std::cerr << "zentrik-sandbox: " << err << "\n";
    server.Stop();
    return 1;
  }
  std::string users;
  // Only the user names are printed, joined with commas, never the passwords.
  for (const auto& a : cfg.Accounts) users += (users.empty() ? "" : ", ") + a.User;
  std::printf("zentrik-sandbox data=%s ca=%s accounts=%s version=%s\n", cfg.DataDir.c_str(), certs.CaCert.c_str(),
              users.c_str(), cfg.Version.c_str());
  std::printf("zentrik-sandbox ready production=%s test=%s\n", server.ProductionUrl().c_str(), server.TestUrl().c_str());
  // The flush matters when stdout is a pipe, where it is fully buffered. Without it, a script
  // waiting for the ready line would not see it.
  std::fflush(stdout);

  int sig = 0;
  // Waits until SIGINT or SIGTERM arrives.
  sigwait(&stopSignals, &sig);
  server.Stop();
  std::printf("zentrik-sandbox stopped\n");
  std::fflush(stdout);
  return 0;
}
