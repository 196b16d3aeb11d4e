// Smallest headers of programs for several systems, as fixtures for the checks that keep a
// foreign program from being installed.
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

// An ELF header (64 bytes) of an executable: Class 1/2 (32/64-bit), Data 1/2 (little/big
// endian), Machine as e_machine (62 x86_64, 183 aarch64).
inline std::string ElfProgram(uint8_t Class, uint8_t Data, uint16_t Machine) {
  std::string h("\x7F" "ELF", 4);
  h += static_cast<char>(Class);
  h += static_cast<char>(Data);
  h += '\x01';                // version
  h += std::string(9, '\0');  // ABI and padding
  auto put16 = [&](uint16_t v) {
    char lo = static_cast<char>(v & 0xFF), hi = static_cast<char>(v >> 8);
    h += Data == 2 ? hi : lo;
    h += Data == 2 ? lo : hi;
  };
  put16(2);  // executable
  put16(Machine);
  return h + std::string(44, '\0');
}

// A DOS header whose e_lfanew points at a PE header naming Machine (0x8664 x64, 0xAA64 arm64).
inline std::string PeProgram(uint16_t Machine = 0x8664) {
  std::string h = "MZ" + std::string(0x3A, '\0');
  h += std::string("\x40\0\0\0", 4);
  h += std::string("PE\0\0", 4);
  h += static_cast<char>(Machine & 0xFF);
  h += static_cast<char>(Machine >> 8);
  return h + std::string(18, '\0');
}

}  // namespace TestSupport
