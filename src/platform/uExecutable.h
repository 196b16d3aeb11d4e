// Whether a file is a program that this machine can run. The upgrade asks it before it
// installs anything, so that a package built for another system never replaces a program
// that works.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

enum class TProgramKind {
  NotAProgram,  // data, text, an empty or unreadable file
  Native,       // a program for this machine
  Script,       // a text program started through its interpreter ("#!")
  Foreign,      // a program for another system or processor, or a damaged one
};

// The executable format a machine runs and the processor it names in program headers.
struct TMachine {
  enum TFormat { Elf, Pe } Format = Elf;
  uint16_t Machine = 0;  // ELF e_machine, or the PE file header's Machine
  uint8_t ElfClass = 0;  // 1: 32-bit, 2: 64-bit
  uint8_t ElfData = 0;   // 1: little-endian, 2: big-endian
};

// The machine this program was built for.
TMachine ThisMachine();

// Bytes read from the start of a file for the classification.
inline constexpr size_t ProgramHeaderSize = 4096;

// Classifies the first bytes of a file (at most ProgramHeaderSize) for a machine of Host.
TProgramKind ClassifyProgramHeader(std::string_view Head, const TMachine& Host);
// Classifies a file for this machine; NotAProgram when it cannot be read.
TProgramKind ClassifyProgramFile(const std::string& Path);
// Whether the file system marks the file as runnable (an execute bit; a program's extension
// where there are no such bits).
bool IsMarkedExecutable(const std::string& Path);

}  // namespace Platform
