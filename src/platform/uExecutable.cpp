/*
 * Decides whether a file's first bytes are a program this machine can run, by matching its ELF or
 * PE header against a TMachine for the build target. ThisMachine fills that TMachine from compiler
 * macros and, for a processor they do not list, from the running program's own ELF header.
 * ClassifyProgramFile reads up to ProgramHeaderSize bytes, and ClassifyProgramHeader dispatches on
 * the leading magic bytes to ClassifyElf or ClassifyPe. IsMarkedExecutable stands apart and looks
 * only at execute bits, or at the extension on Windows.
 */
#include "platform/uExecutable.h"

#include <filesystem>
#include <fstream>

#include "platform/uFsPath.h"
#include "platform/uPlatform.h"

namespace Platform {

namespace {

// No header can match EmNone: ClassifyElf refuses it even when the host's own machine is EmNone.
constexpr uint16_t EmNone = 0;

// The ELF machine of the processor the compiler targets; EmNone for one not listed here.
constexpr uint16_t BuildElfMachine() {
#if defined(__x86_64__)
  return 62;
#elif defined(__i386__)
  return 3;
#elif defined(__aarch64__)
  return 183;
#elif defined(__arm__)
  return 40;
#elif defined(__riscv)
  return 243;
#elif defined(__powerpc64__)
  return 21;
#elif defined(__powerpc__)
  return 20;
#elif defined(__s390x__)
  return 22;
#elif defined(__loongarch__)
  return 258;
#elif defined(__mips__)
  return 8;
#else
  return EmNone;
#endif
}

#if defined(_WIN32)
constexpr uint16_t BuildPeMachine() {
#if defined(__x86_64__) || defined(_M_X64)
  return 0x8664;
#elif defined(__i386__) || defined(_M_IX86)
  return 0x014C;
#elif defined(__aarch64__) || defined(_M_ARM64)
  return 0xAA64;
#else
  return 0;
#endif
}
#endif

// The cast to uint8_t keeps a byte with its high bit set from being sign-extended when shifted.
uint8_t Byte(std::string_view S, size_t At) { return static_cast<uint8_t>(S[At]); }

uint16_t Read16(std::string_view S, size_t At, bool BigEndian) {
  // For bytes 0x12 0x34 this gives 0x1234 big-endian and 0x3412 little-endian.
  return BigEndian ? static_cast<uint16_t>(Byte(S, At) << 8 | Byte(S, At + 1))
                   : static_cast<uint16_t>(Byte(S, At + 1) << 8 | Byte(S, At));
}

// It has no bounds check: ClassifyPe reads at 0x3C only after it has checked for 0x40 bytes.
uint32_t Read32Le(std::string_view S, size_t At) {
  return static_cast<uint32_t>(Byte(S, At)) | static_cast<uint32_t>(Byte(S, At + 1)) << 8 |
         static_cast<uint32_t>(Byte(S, At + 2)) << 16 | static_cast<uint32_t>(Byte(S, At + 3)) << 24;
}

bool IsElf(std::string_view Head) { return Head.substr(0, 4) == std::string_view("\x7F" "ELF", 4); }

bool IsMachO(std::string_view Head) {
  static const std::string_view magics[] = {
      std::string_view("\xFE\xED\xFA\xCE", 4), std::string_view("\xCE\xFA\xED\xFE", 4),
      std::string_view("\xFE\xED\xFA\xCF", 4), std::string_view("\xCF\xFA\xED\xFE", 4)};
  for (auto m : magics)
    if (Head.substr(0, 4) == m) return true;
  return false;
}

TProgramKind ClassifyElf(std::string_view Head, const TMachine& Host) {
  // e_ident, e_type and e_machine: 20 bytes. A shorter header cannot be loaded anywhere.
  if (Head.size() < 20) return TProgramKind::Foreign;
  uint8_t elfClass = Byte(Head, 4), elfData = Byte(Head, 5);
  // Any other encoding is foreign; the encoding also picks the byte order for e_machine at offset
  // 18.
  if (elfData != 1 && elfData != 2) return TProgramKind::Foreign;
  uint16_t machine = Read16(Head, 18, elfData == 2);
  // All four fields must agree, so a 32-bit program for the same processor is foreign on a 64-bit
  // host.
  bool native = Host.Format == TMachine::Elf && elfClass == Host.ElfClass && elfData == Host.ElfData &&
                machine == Host.Machine && machine != EmNone;
  return native ? TProgramKind::Native : TProgramKind::Foreign;
}

TProgramKind ClassifyPe(std::string_view Head, const TMachine& Host) {
  if (Host.Format != TMachine::Pe) return TProgramKind::Foreign;
  // The DOS header names the PE header's offset at 0x3C; its Machine follows "PE\0\0".
  if (Head.size() < 0x40) return TProgramKind::Foreign;
  uint32_t pe = Read32Le(Head, 0x3C);
  // The offset comes from the file, so it must leave 6 bytes inside the head: 4096 bytes with pe
  // 4092 leaves 4 and is foreign.
  if (pe > Head.size() || Head.size() - pe < 6) return TProgramKind::Foreign;
  if (Head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return TProgramKind::Foreign;
  return Read16(Head, pe + 4, false) == Host.Machine ? TProgramKind::Native : TProgramKind::Foreign;
}

#if !defined(_WIN32)
// The machine named by a program's own header, for a processor that BuildElfMachine does not list.
TMachine MachineOfFile(const std::string& Path, TMachine Fallback) {
  std::ifstream f(Path, std::ios::binary);
  char head[20];
  // A file under 20 bytes or one that is no ELF keeps the fallback, whose EmNone machine makes
  // every ELF header foreign.
  if (!f.read(head, sizeof head)) return Fallback;
  std::string_view h(head, sizeof head);
  if (!IsElf(h)) return Fallback;
  Fallback.ElfClass = Byte(h, 4);
  Fallback.ElfData = Byte(h, 5);
  Fallback.Machine = Read16(h, 18, Fallback.ElfData == 2);
  return Fallback;
}
#endif

}  // namespace

TMachine ThisMachine() {
  TMachine m;
#if defined(_WIN32)
  m.Format = TMachine::Pe;
  m.Machine = BuildPeMachine();
#else
  m.Format = TMachine::Elf;
  m.Machine = BuildElfMachine();
  // Eight-byte pointers give class 2.
  m.ElfClass = sizeof(void*) == 8 ? 2 : 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  m.ElfData = 2;
#else
  m.ElfData = 1;
#endif
  if (m.Machine == EmNone) {
    // The static makes the program file be read once per process; later calls reuse the result.
    static const TMachine own = MachineOfFile(ProgramPath(), m);
    m = own;
  }
#endif
  return m;
}

TProgramKind ClassifyProgramHeader(std::string_view Head, const TMachine& Host) {
  // Trimmed so that a longer head is classified exactly as ClassifyProgramFile would classify the
  // file.
  if (Head.size() > ProgramHeaderSize) Head = Head.substr(0, ProgramHeaderSize);
  if (IsElf(Head)) return ClassifyElf(Head, Host);
  if (Head.substr(0, 2) == "MZ") return ClassifyPe(Head, Host);
  // TMachine has no Mach-O format, so such a program is never native.
  if (IsMachO(Head)) return TProgramKind::Foreign;
  // Only a system with ELF programs starts a script through the line naming its interpreter.
  if (Head.substr(0, 2) == "#!") return Host.Format == TMachine::Elf ? TProgramKind::Script : TProgramKind::NotAProgram;
  return TProgramKind::NotAProgram;
}

TProgramKind ClassifyProgramFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) return TProgramKind::NotAProgram;
  std::string head(ProgramHeaderSize, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The head is cut to the bytes actually read; an empty file gives an empty head, which is
  // NotAProgram.
  head.resize(static_cast<size_t>(f.gcount()));
  return ClassifyProgramHeader(head, ThisMachine());
}

bool IsMarkedExecutable(const std::string& Path) {
  std::error_code ec;
  auto st = std::filesystem::status(FsPath(Path), ec);
  // status follows links; an error, a directory or any other non-regular file gives false.
  if (ec || !std::filesystem::is_regular_file(st)) return false;
#if defined(_WIN32)
  std::string ext = std::filesystem::path(Path).extension().string();
  // Lowered to ASCII lower case so that ".EXE" matches too.
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd";
#else
  using std::filesystem::perms;
  // Any one of the three execute bits is enough, even one that does not apply to the current user.
  return (st.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
#endif
}

}  // namespace Platform
