// Which files this machine can run: program headers of several systems and processors
// against an ELF and a PE machine, and the files and marks on disk.
#include "platform/uExecutable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/uPlatform.h"
#include "uProgramFixtures.h"
#include "uTestSupport.h"

using namespace Platform;
using namespace TestSupport;

namespace {

const TMachine LinuxX64{TMachine::Elf, 62, 2, 1};
const TMachine LinuxArm64{TMachine::Elf, 183, 2, 1};
const TMachine WindowsX64{TMachine::Pe, 0x8664, 0, 0};

const std::string ElfX64 = ElfProgram(2, 1, 62);
const std::string ElfArm64 = ElfProgram(2, 1, 183);
const std::string PeX64 = PeProgram(0x8664);
const std::string Script = "#!/bin/sh\necho hi\n";
const std::string Data = "apl zentrik;zentrik\r\n";

TEST(ProgramHeader, ClassifiedForTheMachineThatAsks) {
  using K = TProgramKind;
  struct {
    const char* Name;
    std::string Head;
    TMachine Host;
    K Kind;
  } cases[] = {
      {"x86_64 ELF on x86_64", ElfX64, LinuxX64, K::Native},
      {"aarch64 ELF on x86_64", ElfArm64, LinuxX64, K::Foreign},
      {"aarch64 ELF on aarch64", ElfArm64, LinuxArm64, K::Native},
      {"x86_64 ELF on aarch64", ElfX64, LinuxArm64, K::Foreign},
      {"32-bit ELF of the same processor", ElfProgram(1, 1, 62), LinuxX64, K::Foreign},
      {"big-endian ELF of the same processor", ElfProgram(2, 2, 62), LinuxX64, K::Foreign},
      {"ELF without a valid byte order", ElfProgram(2, 0, 62), LinuxX64, K::Foreign},
      {"ELF naming no machine", ElfProgram(2, 1, 0), TMachine{TMachine::Elf, 0, 2, 1}, K::Foreign},
      {"truncated ELF header", ElfX64.substr(0, 18), LinuxX64, K::Foreign},
      {"ELF magic alone", ElfX64.substr(0, 4), LinuxX64, K::Foreign},
      {"three bytes of the ELF magic are data", ElfX64.substr(0, 3), LinuxX64, K::NotAProgram},
      {"PE on an ELF machine", PeX64, LinuxX64, K::Foreign},
      {"bare MZ on an ELF machine", "MZ", LinuxX64, K::Foreign},
      {"PE of the same processor on Windows", PeX64, WindowsX64, K::Native},
      {"arm64 PE on x64 Windows", PeProgram(0xAA64), WindowsX64, K::Foreign},
      {"DOS program without a PE header", "MZ" + std::string(0x3A, '\0') + std::string("\x40\0\0\0", 4) + "NE",
       WindowsX64, K::Foreign},
      {"MZ header pointing past its end", "MZ" + std::string(0x3A, '\0') + std::string("\xFF\xFF\0\0", 4),
       WindowsX64, K::Foreign},
      {"ELF on Windows", ElfX64, WindowsX64, K::Foreign},
      {"Mach-O 64-bit", std::string("\xCF\xFA\xED\xFE", 4) + std::string(28, '\0'), LinuxX64, K::Foreign},
      {"script on an ELF machine", Script, LinuxX64, K::Script},
      {"script on Windows", Script, WindowsX64, K::NotAProgram},
      {"plain data", Data, LinuxX64, K::NotAProgram},
      {"empty", "", LinuxX64, K::NotAProgram},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyProgramHeader(c.Head, c.Host), c.Kind) << c.Name;
}

TEST(ProgramFile, ThisMachinesProgramsAndOthers) {
  // The test itself was built for this machine, like the client.
  EXPECT_EQ(ClassifyProgramFile(ProgramPath()), TProgramKind::Native);
  TMachine me = ThisMachine();
  ASSERT_NE(me.Machine, 0);

  TTempDir dir;
  const TMachine other = me.Machine == 183 ? LinuxX64 : LinuxArm64;
  struct {
    const char* Name;
    std::string Bytes;
    TProgramKind Kind;
  } cases[] = {
      {"header of this machine", ElfProgram(me.ElfClass, me.ElfData, me.Machine), TProgramKind::Native},
      {"header of another processor", ElfProgram(other.ElfClass, other.ElfData, other.Machine), TProgramKind::Foreign},
      {"pe", PeX64 + std::string(10000, 'x'), TProgramKind::Foreign},
      {"script", Script, TProgramKind::Script},
      {"data", Data, TProgramKind::NotAProgram},
      {"empty", "", TProgramKind::NotAProgram},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyProgramFile(dir.Write(c.Name, c.Bytes)), c.Kind) << c.Name;
  EXPECT_EQ(ClassifyProgramFile(dir / "missing"), TProgramKind::NotAProgram);
  EXPECT_EQ(ClassifyProgramFile(dir.Path()), TProgramKind::NotAProgram);
}

TEST(ProgramFile, ExecuteMark) {
  TTempDir dir;
  using std::filesystem::perms;
  struct {
    const char* Name;
    perms Mode;
    bool Marked;
  } cases[] = {
      {"rwxr-xr-x", perms(0755), true},
      {"owner only", perms(0700), true},
      {"others only", perms(0604 | 01), true},
      {"rw-r--r--", perms(0644), false},
  };
  for (const auto& c : cases) {
    std::string p = dir.Write(c.Name, "x");
    std::filesystem::permissions(p, c.Mode);
    EXPECT_EQ(IsMarkedExecutable(p), c.Marked) << c.Name;
  }
  EXPECT_FALSE(IsMarkedExecutable(dir / "missing"));
  EXPECT_FALSE(IsMarkedExecutable(dir.Path())) << "a folder is no program";
}

}  // namespace
