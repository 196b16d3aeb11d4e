#include "archive/u7zWriter.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/uStrings.h"
#include "platform/uFsPath.h"
#include "platform/uPlatform.h"

namespace {

constexpr size_t SignatureHeaderSize = 32;
// Documents are read in pieces of at most this size: progress and stop requests are seen
// between them.
constexpr size_t ReadPiece = 1 << 20;

// Property ids of the 7z header.
enum : uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCRC = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kNumUnPackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kMTime = 0x14,
};
constexpr uint8_t Lzma2Id = 0x21;

// The header's variable-length numbers: the count of leading one bits of the first byte
// says how many little-endian bytes follow.
void PutNumber(std::string& Out, uint64_t Value) {
  int extra = 0;
  while (extra < 8 && Value >= (uint64_t{1} << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    Out += static_cast<char>(0xFF);
  } else {
    const uint8_t mask = static_cast<uint8_t>(0xFF00 >> extra);
    Out += static_cast<char>(mask | static_cast<uint8_t>(Value >> (8 * extra)));
  }
  for (int i = 0; i < extra; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

void PutLe(std::string& Out, uint64_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

std::string BitVector(const std::vector<bool>& Bits) {
  std::string out((Bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < Bits.size(); ++i)
    if (Bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

void PutProperty(std::string& Out, uint8_t Id, const std::string& Data) {
  Out += static_cast<char>(Id);
  PutNumber(Out, Data.size());
  Out += Data;
}

// Modification time as FILETIME (100 ns steps since 1601); 0 when unknown.
uint64_t FileTimeOf(const std::string& Path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(Platform::FsPath(Path), ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const int64_t unix100ns =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(sys.time_since_epoch())
          .count();
  const int64_t filetime = unix100ns + 116444736000000000LL;
  return filetime > 0 ? static_cast<uint64_t>(filetime) : 0;
}

}  // namespace

// The archive's byte stream cut into volumes as it is written. Each volume is a new file of
// our own (never an existing name or a link planted there). The volumes that hold the
// signature header stay open until it is written, so that it goes into the very files we
// made, never into whatever might stand under their names by then.
struct T7zWriter::TVolumes {
  TVolumes(const std::string& Base, int64_t Size, std::vector<std::string>& Names, std::string& Error)
      : fBase(Base), fSize(Size > 0 ? Size : 1), fNames(Names), fError(Error) {}

  bool Write(const uint8_t* Data, size_t Length) {
    while (Length > 0) {
      if (fFile && fFill >= fSize && !CloseVolume()) return false;
      if (!fFile) {
        const std::string name = VolumeName(fBase, static_cast<int>(fNames.size()) + 1);
        auto file = std::make_unique<Platform::TNewFile>();
        std::string err;
        if (!file->Create(name, &err)) return Fail(Format("Cannot create the volume %s: %s", name, err));
        fNames.push_back(name);
        fFiles.push_back(std::move(file));
        fFile = fFiles.back().get();
        fFill = 0;
      }
      const size_t piece = static_cast<size_t>(std::min<int64_t>(fSize - fFill, static_cast<int64_t>(Length)));
      std::string err;
      if (!fFile->Write(Data, piece, &err)) return Fail(Format("Cannot write the volume %s: %s", fNames.back(), err));
      fFill += static_cast<int64_t>(piece);
      fWritten += piece;
      Data += piece;
      Length -= piece;
    }
    return true;
  }

  // A full volume is closed, unless it holds part of the signature header.
  bool CloseVolume() {
    if (!fFile) return true;
    Platform::TNewFile* f = fFile;
    fFile = nullptr;
    if (static_cast<uint64_t>(fNames.size() - 1) * static_cast<uint64_t>(fSize) < SignatureHeaderSize) return true;
    std::string err;
    if (!f->Close(&err)) return Fail(Format("Cannot write the volume %s: %s", fNames.back(), err));
    fFiles.back().reset();
    return true;
  }

  // Overwrites bytes already written at archive offset Offset (the signature header), in
  // whichever volumes hold them, and closes every volume.
  bool Patch(uint64_t Offset, const uint8_t* Data, size_t Length) {
    if (!CloseVolume()) return false;
    while (Length > 0) {
      const size_t index = static_cast<size_t>(Offset / static_cast<uint64_t>(fSize));
      const int64_t at = static_cast<int64_t>(Offset % static_cast<uint64_t>(fSize));
      if (index >= fNames.size()) return Fail("The archive is shorter than its signature header");
      Platform::TNewFile* f = fFiles[index].get();
      const size_t piece = static_cast<size_t>(std::min<int64_t>(fSize - at, static_cast<int64_t>(Length)));
      std::string err;
      if (!f || !f->WriteAt(at, Data, piece, &err))
        return Fail(Format("Cannot write the volume %s: %s", fNames[index], err));
      Offset += piece;
      Data += piece;
      Length -= piece;
    }
    for (size_t i = 0; i < fFiles.size(); ++i) {
      std::string err;
      if (fFiles[i] && !fFiles[i]->Close(&err)) return Fail(Format("Cannot write the volume %s: %s", fNames[i], err));
    }
    return true;
  }

  bool Fail(const std::string& Text) {
    if (fError.empty()) fError = Text;
    return false;
  }

  uint64_t Written() const { return fWritten; }

 private:
  std::string fBase;
  int64_t fSize;
  std::vector<std::string>& fNames;
  std::string& fError;
  std::vector<std::unique_ptr<Platform::TNewFile>> fFiles;  // by volume; closed ones are empty
  Platform::TNewFile* fFile = nullptr;                      // the volume being filled
  int64_t fFill = 0;
  uint64_t fWritten = 0;
};

T7zWriter::T7zWriter(const std::string& VolumeBase, const T7zSettings& Settings)
    : fVolumeBase(VolumeBase), fSettings(Settings) {}

T7zWriter::~T7zWriter() = default;

std::string T7zWriter::VolumeName(const std::string& VolumeBase, int Number) {
  return VolumeBase + ".7z." + Format("%.3d", Number);
}

void T7zWriter::Add(const std::string& Path, const std::string& EntryName) {
  TEntry e;
  e.Path = Path;
  e.Name = EntryName;
  fEntries.push_back(std::move(e));
}

bool T7zWriter::Fail(const std::string& Text) {
  if (fError.empty()) fError = Text;
  return false;
}

bool T7zWriter::ReadDocument(TEntry& Entry, TLzma2Blocks& Blocks) {
  // Only a regular file is read, and a stop request ends a read that takes long.
  Platform::TInputFile in(Stop);
  std::string err;
  if (!in.Open(Entry.Path, &err)) return Fail(Format("Cannot open file %s: %s", Entry.Path, err));
  const int64_t expected = Entry.Size;
  int64_t got = 0;
  uint32_t crc = 0;
  while (true) {
    size_t room = 0;
    uint8_t* buffer = Blocks.Buffer(room);
    if (!buffer) return false;
    // One byte past the expected end is enough to see that the document grew.
    const int64_t want = std::min<int64_t>({static_cast<int64_t>(room), static_cast<int64_t>(ReadPiece),
                                            expected - got + 1});
    const int64_t n = in.Read(buffer, static_cast<size_t>(want), &err);
    if (n < 0) return Fail(Format("Cannot read file %s: %s", Entry.Path, err));
    if (n == 0) break;
    if (got + n > expected) return Fail(Format("File %s changed while it was packed", Entry.Path));
    crc = lzma_crc32(buffer, static_cast<size_t>(n), crc);
    got += n;
    if (!Blocks.Commit(static_cast<size_t>(n))) return false;
  }
  if (got != expected) return Fail(Format("File %s changed while it was packed", Entry.Path));
  Entry.Crc = crc;
  return true;
}

namespace {

// The one packed stream: where it starts and its size.
void PutPackInfo(std::string& Out, uint64_t PackSize) {
  Out += static_cast<char>(kPackInfo);
  PutNumber(Out, 0);  // the packed stream starts right after the signature header
  PutNumber(Out, 1);
  Out += static_cast<char>(kSize);
  PutNumber(Out, PackSize);
  Out += static_cast<char>(kEnd);
}

// The one folder: a single LZMA2 coder over the whole unpacked stream.
void PutUnPackInfo(std::string& Out, uint64_t UnpackSize, const TLzma2Settings& Lzma2) {
  Out += static_cast<char>(kUnPackInfo);
  Out += static_cast<char>(kFolder);
  PutNumber(Out, 1);
  Out += '\0';        // not external
  PutNumber(Out, 1);  // one coder
  Out += static_cast<char>(0x20 | 1);  // one-byte id, with properties
  Out += static_cast<char>(Lzma2Id);
  PutNumber(Out, 1);
  Out += static_cast<char>(Lzma2DictionaryProperty(Lzma2.DictSize));
  Out += static_cast<char>(kCodersUnPackSize);
  PutNumber(Out, UnpackSize);
  Out += static_cast<char>(kEnd);
}

}  // namespace

// How the folder's stream divides into the documents that have content: every size but the
// last (which follows from the folder's), and every CRC.
void T7zWriter::PutSubStreamsInfo(std::string& Out, const std::vector<const TEntry*>& Streams) {
  Out += static_cast<char>(kSubStreamsInfo);
  Out += static_cast<char>(kNumUnPackStream);
  PutNumber(Out, Streams.size());
  if (Streams.size() > 1) {
    Out += static_cast<char>(kSize);
    for (size_t i = 0; i + 1 < Streams.size(); ++i) PutNumber(Out, static_cast<uint64_t>(Streams[i]->Size));
  }
  Out += static_cast<char>(kCRC);
  Out += '\1';  // all defined
  for (const auto* s : Streams) PutLe(Out, s->Crc, 4);
  Out += static_cast<char>(kEnd);
}

// Every entry's name and modification time, and which of them are empty files.
void T7zWriter::PutFilesInfo(std::string& Out, size_t StreamCount) const {
  Out += static_cast<char>(kFilesInfo);
  PutNumber(Out, fEntries.size());
  if (StreamCount < fEntries.size()) {
    std::vector<bool> empty;
    for (const auto& e : fEntries) empty.push_back(e.Size == 0);
    PutProperty(Out, kEmptyStream, BitVector(empty));
    // Every empty stream is a file, not a directory.
    PutProperty(Out, kEmptyFile, BitVector(std::vector<bool>(fEntries.size() - StreamCount, true)));
  }
  std::string names(1, '\0');  // not external
  for (const auto& e : fEntries) {
    for (char16_t c : Utf8ToUtf16(e.Name)) PutLe(names, c, 2);
    PutLe(names, 0, 2);
  }
  PutProperty(Out, kName, names);
  std::vector<bool> timed;
  bool allTimed = true;
  for (const auto& e : fEntries) {
    timed.push_back(e.MTime != 0);
    allTimed = allTimed && e.MTime != 0;
  }
  std::string times;
  if (allTimed) {
    times += '\1';
  } else {
    times += '\0';
    times += BitVector(timed);
  }
  times += '\0';  // not external
  for (const auto& e : fEntries)
    if (e.MTime != 0) PutLe(times, e.MTime, 8);
  PutProperty(Out, kMTime, times);
  Out += static_cast<char>(kEnd);
}

std::string T7zWriter::Header(uint64_t PackSize, uint64_t UnpackSize) const {
  std::vector<const TEntry*> streams;
  for (const auto& e : fEntries)
    if (e.Size > 0) streams.push_back(&e);

  std::string h;
  h += static_cast<char>(kHeader);
  if (!streams.empty()) {
    h += static_cast<char>(kMainStreamsInfo);
    PutPackInfo(h, PackSize);
    PutUnPackInfo(h, UnpackSize, fSettings.Lzma2);
    PutSubStreamsInfo(h, streams);
    h += static_cast<char>(kEnd);
  }
  if (!fEntries.empty()) PutFilesInfo(h, streams.size());
  h += static_cast<char>(kEnd);
  return h;
}

bool T7zWriter::Finish() {
  if (fFinished) return fError.empty();
  fFinished = true;
  int64_t total = 0;
  for (auto& e : fEntries) {
    e.Size = std::max<int64_t>(0, Platform::FileSize(e.Path));
    e.MTime = FileTimeOf(e.Path);
    total += e.Size;
  }

  TVolumes volumes(fVolumeBase, fSettings.VolumeSize, fVolumes, fError);
  // Room for the signature header, written when the header's place and checksum are known.
  const uint8_t placeholder[SignatureHeaderSize] = {};
  if (!volumes.Write(placeholder, sizeof placeholder)) return false;

  uint64_t packSize = 0;
  uint64_t unpackSize = 0;
  if (!PackEntries(volumes, total, packSize, unpackSize)) return false;
  const std::string header = Header(packSize, unpackSize);
  if (!volumes.Write(reinterpret_cast<const uint8_t*>(header.data()), header.size())) return false;
  return WriteStartHeader(volumes, packSize, header);
}

bool T7zWriter::PackEntries(TVolumes& Volumes, int64_t Total, uint64_t& PackSize, uint64_t& UnpackSize) {
  TLzma2Blocks blocks(
      fSettings.Lzma2, [&](const uint8_t* Data, size_t Size) { return Volumes.Write(Data, Size); }, Stop);
  // What the encoders have consumed, not what was read or written: reading runs ahead by
  // the blocks in flight, and the blocks are written only in order.
  int64_t shown = 0;
  blocks.OnProgress = [&](uint64_t Done) {
    // Never backwards, never past the total (a document that grew is refused anyway).
    shown = std::max(shown, std::min<int64_t>(static_cast<int64_t>(Done), Total));
    if (OnProgress) OnProgress(shown, Total);
  };
  blocks.ExpectInput(static_cast<uint64_t>(Total));
  bool ok = true;
  bool any = false;
  if (OnProgress) OnProgress(0, Total);
  for (auto& e : fEntries) {
    if (OnDocument) OnDocument(e.Path);
    if (!ReadDocument(e, blocks)) {
      ok = false;
      break;
    }
    any = any || e.Size > 0;
  }
  if (ok && any) ok = blocks.Finish();
  if (!ok) {
    fStopped = blocks.Stopped();
    // The writer's reason (a volume, a document) comes first; the encoders' otherwise.
    return Fail(blocks.ErrorText().empty() ? "Packing failed" : blocks.ErrorText());
  }
  if (any) {
    PackSize = blocks.BytesOut();
    UnpackSize = blocks.BytesIn();
  }
  return true;
}

bool T7zWriter::WriteStartHeader(TVolumes& Volumes, uint64_t PackSize, const std::string& Header) {
  std::string start;  // the start header: where the header is, how long, its checksum
  PutLe(start, PackSize, 8);
  PutLe(start, Header.size(), 8);
  PutLe(start, lzma_crc32(reinterpret_cast<const uint8_t*>(Header.data()), Header.size(), 0), 4);
  std::string signature("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  PutLe(signature, lzma_crc32(reinterpret_cast<const uint8_t*>(start.data()), start.size(), 0), 4);
  signature += start;
  return Volumes.Patch(0, reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
}
