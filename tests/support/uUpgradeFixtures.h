// Fixtures of the upgrade tests: zip packages built with libarchive (hostile names and links
// included) and an installation folder whose updater start is only recorded.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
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
  int64_t Zeros = 0;  // a file of this many zero bytes instead of Data (a zip bomb's filling)
};

inline TZipEntry F(std::string Name, std::string Data) { return {TZipEntry::File, std::move(Name), std::move(Data)}; }
inline TZipEntry D(std::string Name) { return {TZipEntry::Dir, std::move(Name), ""}; }
inline TZipEntry L(std::string Name, std::string Target) { return {TZipEntry::Symlink, std::move(Name), std::move(Target)}; }
inline TZipEntry Z(std::string Name, int64_t Zeros) { return {TZipEntry::File, std::move(Name), "", Zeros}; }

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
        archive_entry_set_size(en, static_cast<la_int64_t>(e.Zeros ? e.Zeros : e.Data.size()));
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
    const std::string zeros(1 << 20, '\0');
    for (int64_t left = e.Zeros; left > 0; left -= static_cast<int64_t>(zeros.size()))
      archive_write_data(a, zeros.data(), static_cast<size_t>(std::min<int64_t>(left, zeros.size())));
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return bytes;
}

// Little-endian numbers of a zip's headers.
inline size_t ZipU16(const std::string& Zip, size_t P) {
  return static_cast<unsigned char>(Zip[P]) | static_cast<size_t>(static_cast<unsigned char>(Zip[P + 1])) << 8;
}
inline size_t ZipU32(const std::string& Zip, size_t P) { return ZipU16(Zip, P) | ZipU16(Zip, P + 2) << 16; }

// Walks the central directory of Zip; for the entry Name, calls Patch with the offsets of its
// record there and of its local header.
template <class TPatch>
void PatchEntry(std::string& Zip, const std::string& Name, TPatch&& Patch) {
  size_t end = Zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  bool found = false;
  for (size_t cd = ZipU32(Zip, end + 16), n = ZipU16(Zip, end + 10); n > 0; --n) {
    const size_t nameLen = ZipU16(Zip, cd + 28);
    if (Zip.compare(cd + 46, nameLen, Name) == 0) {
      found = true;
      Patch(cd, ZipU32(Zip, cd + 42));
    }
    cd += 46 + nameLen + ZipU16(Zip, cd + 30) + ZipU16(Zip, cd + 32);
  }
  EXPECT_TRUE(found) << Name;
}

// The zip with the entry Name declaring Size bytes unpacked, whatever it holds: in the central
// directory, its local header and its data descriptor.
inline std::string DeclareSize(std::string Zip, const std::string& Name, uint32_t Size) {
  auto put32 = [&](size_t P) {
    for (int i = 0; i < 4; ++i) Zip[P + i] = static_cast<char>(Size >> (8 * i));
  };
  PatchEntry(Zip, Name, [&](size_t Cd, size_t Local) {
    put32(Cd + 24);
    put32(Local + 22);
    if (ZipU16(Zip, Cd + 8) & 8) {  // a data descriptor after the data, with or without its signature
      size_t dd = Local + 30 + ZipU16(Zip, Local + 26) + ZipU16(Zip, Local + 28) + ZipU32(Zip, Cd + 20);
      put32(dd + (Zip.compare(dd, 4, "PK\x07\x08") == 0 ? 12 : 8));
    }
  });
  return Zip;
}

// The zip with the first byte of the entry Name's compressed data inverted.
inline std::string DamageData(std::string Zip, const std::string& Name) {
  PatchEntry(Zip, Name, [&](size_t, size_t Local) {
    size_t data = Local + 30 + ZipU16(Zip, Local + 26) + ZipU16(Zip, Local + 28);
    Zip[data] = static_cast<char>(~Zip[data]);
  });
  return Zip;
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
