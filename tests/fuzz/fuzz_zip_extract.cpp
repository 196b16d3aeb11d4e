// libFuzzer target for the extraction of an upgrade package: any bytes as the zip file,
// extracted into a fresh staging folder, entries whose names begin with "skip" left out.
// Afterwards nothing may exist beside the staging folder, a file placed beside it must be
// untouched and unlinked, no symbolic link inside may point out of it, no file left out is
// there, and the files hold no more than the limit.
#include <filesystem>

#include "uFuzzSupport.h"
#include "upgrade/uPackagePaths.h"
#include "upgrade/uPackageZip.h"

namespace fs = std::filesystem;

namespace {

const std::string SentinelText = "installed program";
const int64_t MaxBytes = 1 << 20;

bool Inside(const fs::path& Path, const fs::path& Folder) {
  const fs::path p = Path.lexically_normal();
  auto f = Folder.begin();
  auto q = p.begin();
  for (; f != Folder.end(); ++f, ++q)
    if (q == p.end() || *q != *f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const fs::path base = fs::canonical(FuzzSupport::TempRoot()) / "zip";
  static const fs::path root = base / "install";
  static const fs::path staging = root / "tmpu";
  static const fs::path sentinel = root / "zentrik";
  static const fs::path zip = base / "package.zip";

  fs::remove_all(root);
  fs::create_directories(staging);
  Platform::WriteFile(sentinel.string(), SentinelText);
  Platform::WriteFile(zip.string(), FuzzSupport::AsText(Data, Size));

  TUnpackRules rules;
  rules.MaxBytes = MaxBytes;
  rules.Wanted = [](const std::string& Name) { return EntryKey(Name).rfind("skip", 0) != 0; };
  std::string err;
  ExtractPackage(zip.string(), staging.string() + "/", rules, &err);

  int64_t unpacked = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    if (p == staging || p == sentinel) continue;
    FUZZ_ASSERT(Inside(p, staging));
    FUZZ_ASSERT(p.lexically_relative(staging).string().rfind("skip", 0) != 0 || it->is_directory());
    if (it->is_regular_file() && !it->is_symlink()) unpacked += static_cast<int64_t>(it->file_size());
    if (it->is_symlink()) {
      const fs::path target = fs::read_symlink(p);
      FUZZ_ASSERT(!target.is_absolute());
      FUZZ_ASSERT(Inside(p.parent_path() / target, staging));
    }
  }
  FUZZ_ASSERT(unpacked <= MaxBytes);
  std::string text;
  FUZZ_ASSERT(fs::is_regular_file(fs::symlink_status(sentinel)));
  FUZZ_ASSERT(Platform::ReadFile(sentinel.string(), text) && text == SentinelText);
  FUZZ_ASSERT(fs::hard_link_count(sentinel) == 1);
  FUZZ_ASSERT(fs::is_directory(fs::symlink_status(staging)));
  // Nothing new beside the installation folder and the package.
  for (const auto& e : fs::directory_iterator(base)) FUZZ_ASSERT(e.path() == root || e.path() == zip);
  return 0;
}
