/*
 * Exercises the Platform file layer, each test in a fresh TTempDir. It covers moves that never
 * replace a target, creating and listing folders, splitting paths, and input files that open
 * regular files only. It also covers output files created exclusively and patched in place,
 * private folders with random names, same-file and same-path checks, and free disk space. On
 * Windows it adds the path rules and command-line detection.
 */
#include "platform/uPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "messages/uMessages.h"
#include "uTestSupport.h"

namespace {

TEST(Platform, MoveNeverReplacesAnExistingTarget) {
  TestSupport::TTempDir dir;
  std::string a = dir.Write("a", "new");
  std::string b = dir.Write("b", "old");
  std::string err;
  // The target already exists, so the move fails and b keeps its old content. The move to the
  // unused name c then succeeds.
  EXPECT_FALSE(Platform::MoveNoReplace(a, b, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(TestSupport::ReadText(b), "old");
  EXPECT_TRUE(Platform::MoveNoReplace(a, dir / "c"));
  EXPECT_EQ(TestSupport::ReadText(dir / "c"), "new");
}

TEST(Platform, DirectoriesAndListing) {
  TestSupport::TTempDir dir;
  // CreateDir makes only the last level, and x does not exist yet. ForceDirectories then builds
  // the whole chain and accepts a trailing delimiter.
  EXPECT_FALSE(Platform::CreateDir(dir / "x/y"));  // last level only
  EXPECT_TRUE(Platform::ForceDirectories(dir / "x/y/"));
  EXPECT_TRUE(Platform::DirectoryExists(dir / "x/y"));
  dir.Write("x/f.txt", "1");
  std::vector<std::string> names;
  // x also holds the folder y, yet this call lists only f.txt.
  ASSERT_TRUE(Platform::ListDirectory(dir / "x", names, true));
  EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
  EXPECT_FALSE(Platform::ListDirectory(dir / "missing", names, true));
  // A NUL would end the name early and name another file.
  EXPECT_FALSE(Platform::FileExists(dir / "x/f.txt" + std::string("\0.y", 3)));
  EXPECT_FALSE(Platform::DirectoryExists(dir / "x" + std::string("\0/y", 3)));
  EXPECT_FALSE(Platform::ListDirectory(dir / "x" + std::string("\0/y", 3), names, true));
  EXPECT_EQ(Platform::ExtractFileName("/a/b.cfg"), "b.cfg");
  EXPECT_EQ(Platform::ExtractFilePath("/a/b.cfg"), "/a/");
  // A dot in a folder name starts no extension, and only the last dot of the name counts.
  EXPECT_EQ(Platform::ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(Platform::ExtractFileExt("b.tar.gz"), ".gz");
  EXPECT_EQ(Platform::ProgramDirectory().back(), Platform::PathDelim);
}

// Outside files: a regular file reads whole and in slices; a folder is refused with its own
// reason; a missing file fails with the system's.
TEST(Platform, InputFileReadsRegularFilesOnly) {
  TestSupport::TTempDir dir;
  // The file is more than two slices long, so a whole-file read must loop across slice boundaries.
  std::string bytes(Platform::TInputFile::ReadSlice * 2 + 77, 'x');
  // Bytes at regular offsets are set from their index, so data read from the wrong offset shows as
  // a mismatch.
  for (size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>(i);
  const std::string path = dir.Write("doc.pdf", bytes);

  std::string read, err;
  ASSERT_TRUE(Platform::ReadFile(path, read, &err)) << err;
  EXPECT_TRUE(read == bytes);

  Platform::TInputFile in;
  ASSERT_TRUE(in.Open(path, &err)) << err;
  EXPECT_EQ(in.Size(), static_cast<int64_t>(bytes.size()));
  std::string buffer(bytes.size() + 10, '\0');
  // One Read never returns more than ReadSlice bytes, even when the buffer is larger, so callers
  // must loop.
  EXPECT_EQ(in.Read(buffer.data(), buffer.size()), static_cast<int64_t>(Platform::TInputFile::ReadSlice));
  ASSERT_TRUE(in.Seek(5));
  ASSERT_EQ(in.Read(buffer.data(), 3), 3);
  EXPECT_EQ(buffer.substr(0, 3), bytes.substr(5, 3));

  struct {
    std::string Path;
    std::string Reason;  // empty: the system's, whatever it says
  } refused[] = {{dir.Path(), MsgNotRegularDirectory}, {dir / "missing.pdf", ""}};
  for (const auto& c : refused) {
    err.clear();
    EXPECT_FALSE(in.Open(c.Path, &err)) << c.Path;
    // in was open from the earlier call, and a failed Open leaves it closed.
    EXPECT_FALSE(in.IsOpen());
    if (c.Reason.empty())
      EXPECT_FALSE(err.empty()) << c.Path;
    else
      EXPECT_EQ(err, c.Reason) << c.Path;
    EXPECT_FALSE(Platform::ReadFile(c.Path, read, &err)) << c.Path;
  }
}

// Files we make never take a name that exists; the header patch lands in the same file.
TEST(Platform, NewFileIsCreatedExclusively) {
  TestSupport::TTempDir dir;
  const std::string path = dir / "v.7z.001";
  {
    Platform::TNewFile f;
    std::string err;
    ASSERT_TRUE(f.Create(path, &err)) << err;
    ASSERT_TRUE(f.Write("hello", 5));
    // WriteAt patches byte 0 without moving the append position: "hello" becomes "Jello", and "
    // world" still goes to the end.
    ASSERT_TRUE(f.WriteAt(0, "J", 1));
    ASSERT_TRUE(f.Write(" world", 6));
    EXPECT_TRUE(f.Close());
  }
  EXPECT_EQ(TestSupport::ReadText(path), "Jello world");

  const std::string other = dir.Write("other", "keep");
  // An existing file, another existing file and a folder are all refused, and their contents stay
  // as they were.
  for (const std::string& taken : {path, other, dir.Path()}) {
    Platform::TNewFile f;
    std::string err;
    EXPECT_FALSE(f.Create(taken, &err)) << taken;
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(TestSupport::ReadText(path), "Jello world");
  EXPECT_EQ(TestSupport::ReadText(other), "keep");
}

TEST(Platform, PrivateDirectoriesHaveNewUnpredictableNames) {
  TestSupport::TTempDir dir;
  std::string a, b, err;
  ASSERT_TRUE(Platform::CreatePrivateDirectory(dir.Path(), "zentrik-", a, &err)) << err;
  ASSERT_TRUE(Platform::CreatePrivateDirectory(dir.Path(), "zentrik-", b, &err)) << err;
  EXPECT_NE(a, b);
  for (const auto& d : {a, b}) {
    EXPECT_TRUE(Platform::DirectoryExists(d)) << d;
    const std::string name = Platform::ExtractFileName(d);
    ASSERT_EQ(name.size(), 8u + 12u) << name;
    EXPECT_EQ(name.rfind("zentrik-", 0), 0u) << name;
    // Every character after the 8-character prefix must be a lowercase letter or a digit.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 8), std::string::npos) << name;
  }
  EXPECT_FALSE(Platform::CreatePrivateDirectory(dir / "missing", "zentrik-", a, &err));
  EXPECT_FALSE(err.empty());
}

TEST(Platform, SameFileAndSamePath) {
  TestSupport::TTempDir dir;
  const std::string a = dir.Write("sub/a.cfg", "a");
  const std::string b = dir.Write("sub/b.cfg", "a");
  const std::string sep(1, Platform::PathDelim);
  // The path goes sub/../sub/./a.cfg, which reaches the same file through "..", "." and the
  // platform separator.
  const std::string roundabout = dir.Path() + sep + "sub" + sep + ".." + sep + "sub" + sep + "." + sep + "a.cfg";
  EXPECT_TRUE(Platform::SameFile(a, roundabout));
  EXPECT_TRUE(Platform::SamePath(a, roundabout));
  // b has the same content but is another file, so SameFile compares identity, not bytes.
  EXPECT_FALSE(Platform::SameFile(a, b));
  EXPECT_FALSE(Platform::SamePath(a, b));
  EXPECT_FALSE(Platform::SameFile(a, dir / "sub/missing.cfg"));
  // SamePath ignores a final separator.
  EXPECT_TRUE(Platform::SamePath(dir / "sub", dir.Path() + sep + "sub" + sep));  // a final separator aside
  EXPECT_TRUE(Platform::IsRegularFile(a));
  EXPECT_FALSE(Platform::IsRegularFile(dir / "sub"));
  EXPECT_FALSE(Platform::IsRegularFile(dir / "sub/missing.cfg"));
}

#ifdef _WIN32
// "\" and "/" both separate; a drive's ":" ends a prefix.
TEST(Platform, WindowsPathRules) {
  struct {
    const char* Path;
    const char* Name;
    const char* Folder;
    const char* Ext;
  } cases[] = {
      {"C:\\App\\zakazka.cfg", "zakazka.cfg", "C:\\App\\", ".cfg"},
      {"C:/App/zakazka.cfg", "zakazka.cfg", "C:/App/", ".cfg"},
      {"C:zakazka.cfg", "zakazka.cfg", "C:", ".cfg"},
      {"\\\\server\\share\\a.b\\doc", "doc", "\\\\server\\share\\a.b\\", ""},
      {"p\xC5\x99\xC3\xADloha.tar.gz", "p\xC5\x99\xC3\xADloha.tar.gz", "", ".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::ExtractFileName(c.Path), c.Name) << c.Path;
    EXPECT_EQ(Platform::ExtractFilePath(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(Platform::ExtractFileExt(c.Path), c.Ext) << c.Path;
  }
  EXPECT_EQ(Platform::IncludeTrailingPathDelimiter("C:\\App"), "C:\\App\\");
  EXPECT_EQ(Platform::IncludeTrailingPathDelimiter("C:/App/"), "C:/App/");
  // ".." and "." are resolved: x\..\.\a.cfg reduces to App\a.cfg.
  EXPECT_EQ(Platform::ExpandFileName("C:\\App\\x\\..\\.\\a.cfg"), "C:\\App\\a.cfg");
}

// Whether a whole command line holds anything after the program's path, which may be quoted
// and hold blanks.
TEST(Platform, WindowsCommandLineArguments) {
  struct {
    const char* Line;
    bool Arguments;
  } cases[] = {
      {"zentrik.exe", false},
      {"  zentrik.exe \t ", false},
      {"\"C:\\Program Files\\Zentrik\\zentrik.exe\"", false},
      {"\"C:\\Program Files\\Zentrik\\zentrik.exe\" ", false},
      {"\"C:\\Program Files\\Zentrik\\zentrik.exe\" orvel", true},
      {"\"C:\\posta orvel\\zentrik.exe\"", false},
      {"C:\\App\\zentrik.exe -f=a.cfg", true},
      {"C:\\App\\zentrik.exe\t-test", true},
      {"\"C:\\App\\zentrik.exe", false},  // an unclosed quotation runs to the end
      {"", false},
  };
  // A quoted program path may hold blanks, and only non-blank text after it counts as an argument.
  // An unclosed quote makes the whole rest of the line part of the path.
  for (const auto& c : cases) EXPECT_EQ(Platform::CommandLineHasArguments(c.Line), c.Arguments) << c.Line;
}
#endif

// Checked against the standard library's own reading of the same file system.
TEST(Platform, FreeDiskSpaceOfAFolder) {
  TestSupport::TTempDir dir;
  // u8path reads the folder name as UTF-8, as Platform does.
  const auto space = std::filesystem::space(std::filesystem::u8path(dir.Path()));
  // Other programs write meanwhile: within 64 MiB.
  EXPECT_NEAR(static_cast<double>(Platform::FreeDiskSpace(dir.Path())), static_cast<double>(space.available),
              64.0 * (1 << 20));
  // -1 marks a folder that cannot be queried, here because it does not exist.
  EXPECT_EQ(Platform::FreeDiskSpace(dir / "missing"), -1);
}

}  // namespace
