#include "platform/uPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "uTestSupport.h"

namespace {

TEST(Platform, MoveNeverReplacesAnExistingTarget) {
  TestSupport::TTempDir dir;
  std::string a = dir.Write("a", "new");
  std::string b = dir.Write("b", "old");
  std::string err;
  EXPECT_FALSE(Platform::MoveNoReplace(a, b, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(TestSupport::ReadText(b), "old");
  EXPECT_TRUE(Platform::MoveNoReplace(a, dir / "c"));
  EXPECT_EQ(TestSupport::ReadText(dir / "c"), "new");
}

TEST(Platform, DirectoriesAndListing) {
  TestSupport::TTempDir dir;
  EXPECT_FALSE(Platform::CreateDir(dir / "x/y"));  // last level only
  EXPECT_TRUE(Platform::ForceDirectories(dir / "x/y/"));
  EXPECT_TRUE(Platform::DirectoryExists(dir / "x/y"));
  dir.Write("x/f.txt", "1");
  std::vector<std::string> names;
  ASSERT_TRUE(Platform::ListDirectory(dir / "x", names, true));
  EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
  EXPECT_FALSE(Platform::ListDirectory(dir / "missing", names, true));
  // A NUL would end the name early and name another file.
  EXPECT_FALSE(Platform::FileExists(dir / "x/f.txt" + std::string("\0.y", 3)));
  EXPECT_FALSE(Platform::DirectoryExists(dir / "x" + std::string("\0/y", 3)));
  EXPECT_FALSE(Platform::ListDirectory(dir / "x" + std::string("\0/y", 3), names, true));
  EXPECT_EQ(Platform::ExtractFileName("/a/b.cfg"), "b.cfg");
  EXPECT_EQ(Platform::ExtractFilePath("/a/b.cfg"), "/a/");
  EXPECT_EQ(Platform::ExtractFileExt("/a.d/b"), "");
  EXPECT_EQ(Platform::ExtractFileExt("b.tar.gz"), ".gz");
  EXPECT_EQ(Platform::ProgramDirectory().back(), Platform::PathDelim);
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
  for (const auto& c : cases) EXPECT_EQ(Platform::CommandLineHasArguments(c.Line), c.Arguments) << c.Line;
}
#endif

// Checked against the standard library's own reading of the same file system.
TEST(Platform, FreeDiskSpaceOfAFolder) {
  TestSupport::TTempDir dir;
  const auto space = std::filesystem::space(std::filesystem::u8path(dir.Path()));
  // Other programs write meanwhile: within 64 MiB.
  EXPECT_NEAR(static_cast<double>(Platform::FreeDiskSpace(dir.Path())), static_cast<double>(space.available),
              64.0 * (1 << 20));
  EXPECT_EQ(Platform::FreeDiskSpace(dir / "missing"), -1);
}

}  // namespace
