// The operating-system layer against what a Linux machine can put in the way: FIFOs without
// a writer, devices, sockets, planted links, a reader of our output that went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "uTestSupport.h"

namespace {

using TestSupport::ReadText;
using TestSupport::TTempDir;

// A socket file bound at Path; stays while the returned descriptor is open.
int BindSocket(const std::string& Path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Every kind of file that is not regular is refused at once, with what it is, also through
// a link; nothing waits for a FIFO's writer.
TEST(PlatformPosix, OtherKindsOfFileAreRefusedWithoutWaiting) {
  TTempDir dir;
  ASSERT_EQ(::mkfifo((dir / "doc.fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "doc.fifo", dir / "link.pdf");
  const int sock = BindSocket(dir / "s.sock");
  ASSERT_GE(sock, 0);
  struct {
    std::string Path;
    std::string Reason;
  } cases[] = {
      {dir / "doc.fifo", MsgNotRegularFifo},
      {dir / "link.pdf", MsgNotRegularFifo},
      {"/dev/null", MsgNotRegularDevice},
      {dir / "s.sock", MsgNotRegularSocket},  // opening a socket file fails in the system already
      {dir.Path(), MsgNotRegularDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto t0 = std::chrono::steady_clock::now();
    Platform::TInputFile in;
    std::string err, bytes;
    EXPECT_FALSE(in.Open(c.Path, &err));
    if (c.Path.ends_with(".sock"))
      EXPECT_FALSE(err.empty());
    else
      EXPECT_EQ(err, c.Reason);
    EXPECT_FALSE(Platform::ReadFile(c.Path, bytes));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
  ::close(sock);
}

// A link planted under the name we are about to create never makes us write through it.
TEST(PlatformPosix, NewFileNeverWritesThroughALink) {
  TTempDir dir;
  const std::string victim = dir.Write("victim", "precious");
  std::filesystem::create_symlink(victim, dir / "v.7z.001");
  std::filesystem::create_symlink(dir / "nowhere", dir / "v.7z.002");  // dangling
  for (const char* name : {"v.7z.001", "v.7z.002"}) {
    Platform::TNewFile f;
    std::string err;
    EXPECT_FALSE(f.Create(dir / name, &err)) << name;
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(TestSupport::Exists(dir / "nowhere"));

  // What we make is ours alone.
  Platform::TNewFile f;
  ASSERT_TRUE(f.Create(dir / "v.7z.003"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "v.7z.003").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string folder;
  ASSERT_TRUE(Platform::CreatePrivateDirectory(dir.Path(), "zentrik-", folder));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The stop request cannot be taken back: each case runs in a child process.
TEST(PlatformPosix, ReadEndsOnceAStopIsRequested) {
  TTempDir dir;
  const std::string path = dir.Write("big.pdf", std::string(3 << 20, 'x'));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Platform::TInputFile in;
        char buf[4096];
        std::string err;
        const bool opened = in.Open(path, &err);
        const bool first = in.Read(buf, sizeof buf, &err) == static_cast<int64_t>(sizeof buf);
        Platform::RequestStop();
        const bool stopped = in.Read(buf, sizeof buf, &err) == -1 && err == MsgReadStopped;
        std::_Exit(opened && first && stopped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A reader of our output that went away: the write fails, the process goes on; a program we
// start gets the usual SIGPIPE again.
TEST(PlatformPosix, ClosedOutputPipeNeverEndsTheProcess) {
  TTempDir dir;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Platform::InstallStopRequestHandler();
        int p[2];
        if (::pipe(p) != 0) std::_Exit(2);
        ::close(p[0]);
        ::dup2(p[1], STDOUT_FILENO);
        ::dup2(p[1], STDERR_FILENO);
        Platform::ConsoleWriteLine("nobody reads this");
        Platform::StdErrWrite("nor this");
        // SigIgn of the started program: SIGPIPE (13) is bit 12.
        const std::string out = dir / "sigign";
        Platform::SpawnDetached("/bin/sh", {"-c", "grep SigIgn /proc/self/status > '" + out + "'"});
        for (int i = 0; i < 100 && TestSupport::ReadText(out).empty(); ++i) ::usleep(20000);
        const std::string line = TestSupport::ReadText(out);
        const unsigned long ignored = line.size() > 8 ? std::strtoul(line.substr(7).c_str(), nullptr, 16) : ~0ul;
        std::_Exit((ignored & 0x1000) == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
