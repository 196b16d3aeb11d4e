// The operating-system layer against what a Windows machine can put in the way: named pipes,
// devices, names that exist already, an output pipe whose reader went away.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "uTestSupport.h"

namespace {

using Platform::Wide;

HANDLE NewPipe(const std::string& Name) {
  return CreateNamedPipeW(Wide(Name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}

// Pipes and devices are refused at once with what they are; a pipe without a free instance
// fails at once too (its reason is the system's).
TEST(PlatformWindows, PipesAndDevicesAreRefusedWithoutWaiting) {
  const std::string freePipe = "\\\\.\\pipe\\zentrik-test-" + Platform::RandomToken(8);
  const std::string busyPipe = "\\\\.\\pipe\\zentrik-test-" + Platform::RandomToken(8);
  HANDLE freeServer = NewPipe(freePipe), busyServer = NewPipe(busyPipe);
  ASSERT_NE(freeServer, INVALID_HANDLE_VALUE);
  ASSERT_NE(busyServer, INVALID_HANDLE_VALUE);
  HANDLE taken = CreateFileW(Wide(busyPipe).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  TestSupport::TTempDir dir;
  struct {
    std::string Path;
    std::string Reason;  // empty: the system's
  } cases[] = {
      {freePipe, MsgNotRegularFifo},
      {busyPipe, ""},
      {"NUL", MsgNotRegularDevice},
      {dir.Path(), MsgNotRegularDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const auto t0 = std::chrono::steady_clock::now();
    Platform::TInputFile in;
    std::string err;
    EXPECT_FALSE(in.Open(c.Path, &err));
    if (c.Reason.empty())
      EXPECT_FALSE(err.empty());
    else
      EXPECT_EQ(err, c.Reason);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
  CloseHandle(taken);
  CloseHandle(busyServer);
  CloseHandle(freeServer);
}

// An output pipe whose reader has gone: every console write fails quietly and returns.
TEST(PlatformWindows, ClosedOutputPipeIsIgnored) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  CloseHandle(readEnd);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  const auto t0 = std::chrono::steady_clock::now();
  Platform::ConsoleWriteLine("nobody reads this");
  Platform::ConsoleWrite(std::string(100000, 'x'));
  Platform::StdErrWrite("nor this");
  const auto took = std::chrono::steady_clock::now() - t0;
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  SetStdHandle(STD_ERROR_HANDLE, err);
  CloseHandle(writeEnd);
  EXPECT_LT(took, std::chrono::seconds(1));
}

}  // namespace
