#include "upgrade/uPackageZip.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uFsPath.h"
#include "platform/uPlatform.h"
#include "upgrade/uPackagePaths.h"

namespace {

// libarchive reads a narrow name in the C runtime's locale, which on Windows is not UTF-8:
// there our UTF-8 paths reach it as UTF-16, or a folder with Czech letters would be misnamed.
int OpenArchiveFile(struct archive* A, const std::string& Path) {
#ifdef _WIN32
  return archive_read_open_filename_w(A, Platform::Wide(Path).c_str(), 1 << 16);
#else
  return archive_read_open_filename(A, Path.c_str(), 1 << 16);
#endif
}

void SetEntryPath(struct archive_entry* E, const std::string& Path, bool Hardlink) {
#ifdef _WIN32
  std::wstring p = Platform::Wide(Path);
  if (Hardlink)
    archive_entry_copy_hardlink_w(E, p.c_str());
  else
    archive_entry_copy_pathname_w(E, p.c_str());
#else
  if (Hardlink)
    archive_entry_copy_hardlink(E, Path.c_str());
  else
    archive_entry_copy_pathname(E, Path.c_str());
#endif
}

bool Fail(std::string* Err, const std::string& Text) {
  if (Err) *Err = Text;
  return false;
}

std::string ArchiveError(struct archive* A, const std::string& Fallback) {
  const char* e = archive_error_string(A);
  return e && *e ? std::string(e) : Fallback;
}

// An entry's name as the package spells it ("" when it has none).
std::string EntryName(struct archive_entry* Entry) {
  const char* name = archive_entry_pathname(Entry);
  return name ? name : "";
}

// Why an entry may not be unpacked below the target folder; empty when it may. A folder
// entry for the target folder itself comes back as "." and asks for nothing.
std::string EntryRefusal(struct archive_entry* Entry, const std::string& Name) {
  if (Name.empty() || IsAbsoluteEntry(Name) || HasDotDotStep(Name)) return Format(MsgPackageEntryOutside, Name);
  if (NamesFolderItself(Name))
    return archive_entry_filetype(Entry) == AE_IFDIR ? "." : Format(MsgPackageEntryInPlaceOfFolder, Name);
  const char* link = archive_entry_symlink(Entry);
  if (link && !LinkStaysInside(Name, link)) return Format(MsgPackageLinkOutside, Name, link);
  const char* hard = archive_entry_hardlink(Entry);
  if (hard && (!*hard || IsAbsoluteEntry(hard) || HasDotDotStep(hard)))
    return Format(MsgPackageLinkOutside, Name, hard);
  return std::string();
}

// The open package. Every entry it hands on has passed the checks, the sizes declared so far
// are within the limits, and the data it hands on is counted against them.
class TPackageReader {
 public:
  explicit TPackageReader(const TUnpackRules& Rules) : fRules(Rules), fIn(archive_read_new(), archive_read_free) {
    archive_read_support_format_zip(fIn.get());
  }

  bool Open(const std::string& ZipFileName, std::string* Err) {
    if (OpenArchiveFile(fIn.get(), ZipFileName) == ARCHIVE_OK) return true;
    return Fail(Err, Format(MsgPackageNotOpened, ArchiveError(fIn.get(), ZipFileName)));
  }

  // The next entry to look at; false at the end of the package (Err untouched) or when the
  // package is refused (Err set).
  bool Next(struct archive_entry*& Entry, std::string& Name, std::string* Err) {
    while (true) {
      if (fRules.Stop.stop_requested()) return Fail(Err, MsgPackageStopped);
      int r = archive_read_next_header(fIn.get(), &Entry);
      if (r == ARCHIVE_EOF) return false;
      if (r < ARCHIVE_WARN) return Fail(Err, Format(MsgPackageDamaged, ArchiveError(fIn.get(), "?")));
      Name = EntryName(Entry);
      std::string refusal = EntryRefusal(Entry, Name);
      if (refusal == ".") continue;
      if (!refusal.empty()) return Fail(Err, refusal);
      if (archive_entry_size_is_set(Entry)) fDeclared += std::max<int64_t>(0, archive_entry_size(Entry));
      if (fDeclared > fRules.MaxBytes) return Fail(Err, Format(MsgPackageTooLarge, fDeclared, fRules.MaxBytes));
      if (fRules.FreeBytes >= 0 && fDeclared > fRules.FreeBytes)
        return Fail(Err, Format(MsgPackageNoSpace, fDeclared, fRules.FreeBytes));
      return true;
    }
  }

  bool Wanted(const std::string& Name) const { return !fRules.Wanted || fRules.Wanted(Name); }

  // Hands the current entry's data to Sink block by block.
  template <class TSink>
  bool Copy(const std::string& Name, TSink&& Sink, std::string* Err) {
    TBlock block;
    int r;
    while ((r = NextBlock(Name, block, Err)) > 0)
      if (!Sink(block.Data, block.Size, block.Offset, Err)) return false;
    return r == 0;
  }

  // The first bytes of the current entry's data, at most Max of them.
  bool ReadHead(const std::string& Name, size_t Max, std::string& Head, std::string* Err) {
    TBlock block;
    int r = 0;
    while (Head.size() < Max && (r = NextBlock(Name, block, Err)) > 0)
      Head.append(static_cast<const char*>(block.Data), std::min(block.Size, Max - Head.size()));
    return r >= 0;
  }

 private:
  struct TBlock {
    const void* Data = nullptr;
    size_t Size = 0;
    la_int64_t Offset = 0;
  };

  // The next block of the current entry's data, counted against the limits: 1, or 0 at the
  // entry's end, or -1 on a failure (Err set). The blocks are small, so a stop request is
  // heard between them at once.
  int NextBlock(const std::string& Name, TBlock& Block, std::string* Err) {
    int r = archive_read_data_block(fIn.get(), &Block.Data, &Block.Size, &Block.Offset);
    if (r == ARCHIVE_EOF) return 0;
    std::string why;
    if (r < ARCHIVE_WARN)
      why = Format(MsgPackageDamaged, ArchiveError(fIn.get(), Name));
    else if (fRules.Stop.stop_requested())
      why = MsgPackageStopped;
    else if ((fUnpacked += static_cast<int64_t>(Block.Size)) > Limit())
      why = Format(MsgPackageOutgrows, Limit());
    if (why.empty()) return 1;
    Fail(Err, why);
    return -1;
  }

  int64_t Limit() const { return fRules.FreeBytes >= 0 ? std::min(fRules.MaxBytes, fRules.FreeBytes) : fRules.MaxBytes; }

  TUnpackRules fRules;
  std::unique_ptr<struct archive, int (*)(struct archive*)> fIn;
  int64_t fDeclared = 0;
  int64_t fUnpacked = 0;
};

// The disk writer for one target folder, never writing through a link on the way.
class TDiskWriter {
 public:
  explicit TDiskWriter(const std::string& Path) : fOut(archive_write_disk_new(), archive_write_free) {
    // The writer refuses any link on the way, so the target folder is named by its real path.
    std::error_code ec;
    std::string real = Platform::Utf8Path(std::filesystem::weakly_canonical(Platform::FsPath(Path), ec));
    fRoot = Platform::IncludeTrailingPathDelimiter(ec || real.empty() ? Path : real);
    archive_write_disk_set_options(fOut.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  }

  bool Write(TPackageReader& Reader, struct archive_entry* Entry, const std::string& Name, std::string* Err) {
    if (const char* hard = archive_entry_hardlink(Entry)) SetEntryPath(Entry, fRoot + hard, true);
    SetEntryPath(Entry, fRoot + Name, false);
    if (archive_write_header(fOut.get(), Entry) < ARCHIVE_WARN) return Failed(Name, Err);
    auto sink = [&](const void* Buf, size_t Size, la_int64_t Offset, std::string* E) {
      return archive_write_data_block(fOut.get(), Buf, Size, Offset) >= ARCHIVE_WARN || Failed(Name, E);
    };
    // A file's data is copied whatever size it declares: the count, not the header, holds it.
    if (archive_entry_filetype(Entry) == AE_IFREG && !Reader.Copy(Name, sink, Err)) return false;
    return archive_write_finish_entry(fOut.get()) >= ARCHIVE_WARN || Failed(Name, Err);
  }

 private:
  bool Failed(const std::string& Name, std::string* Err) {
    return Fail(Err, Format(MsgPackageNotWritten, Name, ArchiveError(fOut.get(), "?")));
  }

  std::string fRoot;
  std::unique_ptr<struct archive, int (*)(struct archive*)> fOut;
};

// Walks every entry of the package, handing the wanted ones to Visit; true once the end is
// reached with every entry checked.
template <class TVisit>
bool WalkPackage(const std::string& ZipFileName, const TUnpackRules& Rules, TVisit&& Visit, std::string* Err) {
  TPackageReader reader(Rules);
  if (!reader.Open(ZipFileName, Err)) return false;
  struct archive_entry* entry;
  std::string name, err;
  while (reader.Next(entry, name, &err)) {
    if (reader.Wanted(name) && !Visit(reader, entry, name, Err)) return false;
  }
  return err.empty() || Fail(Err, err);
}

}  // namespace

bool ListPackage(const std::string& ZipFileName, const TUnpackRules& Rules, std::vector<std::string>& Names,
                 const TInspectHead& Inspect, std::string* Err) {
  Names.clear();
  TUnpackRules rules = Rules;
  rules.Wanted = nullptr;
  return WalkPackage(
      ZipFileName, rules,
      [&](TPackageReader& Reader, struct archive_entry* Entry, const std::string& Name, std::string* E) {
        Names.push_back(Name);
        if (!Inspect || archive_entry_filetype(Entry) != AE_IFREG) return true;
        std::string head;
        return Reader.ReadHead(Name, InspectedHeadSize, head, E) && Inspect(Name, head, E);
      },
      Err);
}

bool ReadPackageEntry(const std::string& ZipFileName, const std::string& Name, int64_t MaxBytes, std::string& Bytes,
                      std::string* Err, std::stop_token Stop) {
  Bytes.clear();
  TUnpackRules rules;
  rules.Stop = std::move(Stop);
  const std::string key = EntryKey(Name);
  rules.Wanted = [&](const std::string& N) { return EntryKey(N) == key; };
  return WalkPackage(
      ZipFileName, rules,
      [&](TPackageReader& Reader, struct archive_entry*, const std::string&, std::string* E) {
        Bytes.clear();  // as on disk, a later entry of the same name replaces an earlier one
        return Reader.Copy(
            Name,
            [&](const void* Buf, size_t Size, la_int64_t Offset, std::string* E2) {
              size_t end = static_cast<size_t>(std::max<la_int64_t>(0, Offset)) + Size;
              if (end > static_cast<uint64_t>(MaxBytes)) return Fail(E2, Format(MsgPackageEntryTooLarge, Name, MaxBytes));
              // Sparse entries leave holes, which read as zeros.
              if (Bytes.size() < end) Bytes.resize(end);
              Bytes.replace(end - Size, Size, static_cast<const char*>(Buf), Size);
              return true;
            },
            E);
      },
      Err);
}

bool ExtractPackage(const std::string& ZipFileName, const std::string& Path, const TUnpackRules& Rules,
                    std::string* Err) {
  TDiskWriter writer(Path);
  return WalkPackage(
      ZipFileName, Rules,
      [&](TPackageReader& Reader, struct archive_entry* Entry, const std::string& Name, std::string* E) {
        return writer.Write(Reader, Entry, Name, E);
      },
      Err);
}
