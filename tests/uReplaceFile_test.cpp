// Outcome files are written beside their target and renamed over it: links at the target are
// replaced, never followed; failures give the system's reason and leave no temporary file.
#include "platform/uReplaceFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/uPlatform.h"
#include "uTestSupport.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ListNames;
using TestSupport::ReadText;
using TestSupport::TTempDir;

// Reads the text as UTF-8 when making a filesystem path, so accented names keep their characters
// wherever the path is used.
fs::path PathOf(const std::string& Utf8) { return fs::u8path(Utf8); }

bool IsLink(const std::string& Path) {
  std::error_code ec;
  // symlink_status looks at the link itself, not its target; with the error_code form a missing
  // path gives false instead of throwing.
  return fs::is_symlink(fs::symlink_status(PathOf(Path), ec));
}

// A symbolic link; false where the system will not make one (then the case is skipped).
bool MakeLink(const std::string& Target, const std::string& Link) {
  std::error_code ec;
  fs::create_symlink(PathOf(Target), PathOf(Link), ec);
  return !ec;
}

// A temporary file is recognised by the fragment searched for here; any such name still in the
// folder fails the check.
bool NoTemporaryLeft(const std::string& Dir) {
  for (const auto& n : ListNames(Dir))
    if (n.find(".zentrik-") != std::string::npos) return false;
  return true;
}

TEST(ReplaceFile, WritesWholeFilesAndNeverFollowsALink) {
  struct TCase {
    const char* What;
    std::function<bool(const TTempDir&)> Prepare;  // false: the system cannot set the case up
    bool Ok;
  };
  // Each case gives the target "r.ok" a different prior state: absent, a longer file, a link to a
  // file, a dangling link or a directory. Only the directory must make the replacement fail.
  const TCase cases[] = {
      {"a new file", [](const TTempDir&) { return true; }, true},
      {"an existing longer file", [](const TTempDir& D) { return !D.Write("r.ok", std::string(500, 'x')).empty(); },
       true},
      {"a link to another file", [](const TTempDir& D) { return MakeLink(D.Write("victim", "keep"), D / "r.ok"); },
       true},
      {"a link to nothing", [](const TTempDir& D) { return MakeLink(D / "nowhere", D / "r.ok"); }, true},
      {"a directory", [](const TTempDir& D) { return Platform::ForceDirectories(D / "r.ok"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    if (!c.Prepare(dir)) {
#ifndef _WIN32
      ADD_FAILURE() << "cannot set up: " << c.What;
#endif
      // Only Windows may decline to make a link; anywhere else a failed setup is itself a failure.
      continue;  // Windows makes links only with a privilege
    }
    std::string err;
    const bool ok = Platform::ReplaceFile(dir / "r.ok", "answer", &err);
    EXPECT_EQ(ok, c.Ok) << err;
    if (c.Ok) {
      // The longer file held 500 bytes, so exactly "answer" shows that nothing of the old content
      // remains at the end.
      EXPECT_EQ(ReadText(dir / "r.ok"), "answer");
      EXPECT_FALSE(IsLink(dir / "r.ok")) << "the link itself is replaced";
      EXPECT_TRUE(err.empty());
    } else {
      EXPECT_FALSE(err.empty()) << "the system's reason";
      EXPECT_TRUE(Platform::DirectoryExists(dir / "r.ok"));
    }
    // Only the link-to-file case creates "victim"; its "keep" proves the write did not go through
    // the link.
    if (Platform::FileExists(dir / "victim")) {
      EXPECT_EQ(ReadText(dir / "victim"), "keep");
    }
    // The dangling link points at "nowhere"; writing through the link would have created that
    // file.
    EXPECT_FALSE(Platform::FileExists(dir / "nowhere")) << "a link's target is never created";
    EXPECT_TRUE(NoTemporaryLeft(dir.Path()));
  }
}

TEST(ReplaceFile, AFolderThatIsNotThereGivesItsReason) {
  TTempDir dir;
  std::string err;
  EXPECT_FALSE(Platform::ReplaceFile(dir / "missing/r.ok", "", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(NoTemporaryLeft(dir.Path()));
}

#ifndef _WIN32
TEST(ReplaceFile, NewFilesAreReadableByOthersLessTheUmask) {
  TTempDir dir;
  // Under umask 027, the expected 0640 means group members may read and others get nothing. The
  // old mask is restored before the ASSERT, so an early return cannot leave it changed.
  const mode_t old = ::umask(027);
  const bool ok = Platform::ReplaceFile(dir / "r.ok", "");
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(::stat((dir / "r.ok").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
#else
// A read-only file is the user's word that it stays as it is.
TEST(ReplaceFile, AReadOnlyFileIsNotReplaced) {
  TTempDir dir;
  const std::string path = dir.Write("r.ok", "keep");
  // Clearing every write bit is how a file is made read-only here. Write permission is given back
  // after the checks.
  fs::permissions(PathOf(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string err;
  EXPECT_FALSE(Platform::ReplaceFile(path, "answer", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadText(path), "keep");
  EXPECT_TRUE(NoTemporaryLeft(dir.Path()));
  fs::permissions(PathOf(path), fs::perms::owner_write, fs::perm_options::add);
}
#endif

TEST(RemoveFile, FilesAndLinksGoFoldersStay) {
  TTempDir dir;
  std::string err;
  // A name that does not exist, even below a folder that does not exist, counts as removed.
  EXPECT_TRUE(Platform::RemoveFile(dir / "absent", &err));
  EXPECT_TRUE(Platform::RemoveFile(dir / "absent/below", &err));
  EXPECT_TRUE(Platform::RemoveFile(dir.Write("r.ko", "x"), &err));
  EXPECT_FALSE(Platform::FileExists(dir / "r.ko"));
  // Only where a link can be made: the link goes and its target keeps its content.
  if (MakeLink(dir.Write("victim", "keep"), dir / "link.ko")) {
    EXPECT_TRUE(Platform::RemoveFile(dir / "link.ko", &err));
    EXPECT_FALSE(IsLink(dir / "link.ko"));
    EXPECT_EQ(ReadText(dir / "victim"), "keep");
  }
  ASSERT_TRUE(Platform::ForceDirectories(dir / "d.ko"));
  // A directory is never removed by RemoveFile: the call fails with the system's reason and the
  // folder stays.
  EXPECT_FALSE(Platform::RemoveFile(dir / "d.ko", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(Platform::DirectoryExists(dir / "d.ko"));
}

TEST(SamePath, AsTheSystemComparesNames) {
  TTempDir dir;
  // The two names are equal although folder "a" is never created.
  EXPECT_TRUE(Platform::SamePath(dir / "a/../r.ok", dir / "r.ok"));
  EXPECT_FALSE(Platform::SamePath(dir / "a/r.ok", dir / "b/r.ok"));
#ifdef _WIN32
  // Windows compares names without regard to case, accented letters included; elsewhere "R.OK" and
  // "r.ok" differ.
  EXPECT_TRUE(Platform::SamePath(dir / "R.OK", dir / "r.ok"));
  EXPECT_TRUE(Platform::SamePath(dir / "Zásilka.xml", dir / "zÁSILKA.XML"));
#else
  EXPECT_FALSE(Platform::SamePath(dir / "R.OK", dir / "r.ok"));
#endif
}

}  // namespace
