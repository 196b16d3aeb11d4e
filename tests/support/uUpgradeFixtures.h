// Fixtures of the upgrade tests: zip packages built with libarchive (hostile names and links
// included) and an installation folder whose updater start is only recorded.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/uPlatform.h"
#include "upgrade/uUpgrade.h"
#include "uTestSupport.h"

namespace TestSupport {

// ---- zip packages -----------------------------------------------------------------------

struct TZipEntry {
  enum TKind { File, Dir, Symlink } Kind = File;
  std::string Name;
  std::string Data;  // file content, or the link's target
};

inline TZipEntry F(std::string Name, std::string Data) { return {TZipEntry::File, std::move(Name), std::move(Data)}; }
inline TZipEntry D(std::string Name) { return {TZipEntry::Dir, std::move(Name), ""}; }
inline TZipEntry L(std::string Name, std::string Target) { return {TZipEntry::Symlink, std::move(Name), std::move(Target)}; }

inline la_ssize_t AppendToString(struct archive*, void* Client, const void* Buf, size_t Len) {
  static_cast<std::string*>(Client)->append(static_cast<const char*>(Buf), Len);
  return static_cast<la_ssize_t>(Len);
}

// A zip archive holding the entries as given, hostile names included.
inline std::string MakeZip(const std::vector<TZipEntry>& Entries) {
  std::string bytes;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open(a, &bytes, nullptr, AppendToString, nullptr);
  for (const auto& e : Entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.Name.c_str());
    switch (e.Kind) {
      case TZipEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_perm(en, 0644);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.Data.size()));
        break;
      case TZipEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        archive_entry_set_perm(en, 0755);
        break;
      case TZipEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_perm(en, 0777);
        archive_entry_set_symlink(en, e.Data.c_str());
        break;
    }
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK) << e.Name << ": " << archive_error_string(a);
    if (e.Kind == TZipEntry::File && !e.Data.empty()) archive_write_data(a, e.Data.data(), e.Data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return bytes;
}

inline TMemoryStream AsStream(const std::string& Bytes) {
  TMemoryStream s;
  s.Write(Bytes.data(), Bytes.size());
  return s;
}

// No test waits for the half second before unpacking.
class TNoWaitClock : public Platform::TClock {
 public:
  void Sleep(int) override {}
};

// An installation folder, a private temporary folder and a recorder of the updater's start.
class UpgradeInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    fOldTmp = old ? old : "";
    fHadTmp = old != nullptr;
    setenv("TMPDIR", TempRoot.Path().c_str(), 1);
    Platform::SetClock(std::make_shared<TNoWaitClock>());
  }
  void TearDown() override {
    Platform::SetClock(nullptr);
    if (fHadTmp)
      setenv("TMPDIR", fOldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  std::unique_ptr<TUpgrade> NewUpgrade(const TSettings& S = TSettings()) {
    auto u = std::make_unique<TUpgrade>(S);
    u->InstallDir = Install.Path();
    u->OnStartUpdater = [this](const std::string& Program, const std::vector<std::string>& Args) {
      Started.push_back(Program);
      StartArgs = Args;
      return true;
    };
    return u;
  }
  std::string Dir() const { return Install.Path() + "/"; }
  std::string ListText() const { return ReadText(Dir() + "tmpu/update.list"); }

  TTempDir TempRoot;  // the user's temporary folder during the test
  TTempDir Install;
  std::vector<std::string> Started;
  std::vector<std::string> StartArgs;

 private:
  std::string fOldTmp;
  bool fHadTmp = false;
};

}  // namespace TestSupport
