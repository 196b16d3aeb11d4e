// libFuzzer target for the 7z volume writer: the input becomes a small set of documents and
// the writer's settings (volume size, block size, probe size, merge gap, threads); the documents
// are packed into a temporary folder and read back with libarchive, which must give every
// document, in order, byte for byte, and the progress must run from 0 to the total without
// going back. Any difference is reported as a crash.
// Built and run by tests/fuzz/run.sh like the other targets.
#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/u7zWriter.h"
#include "platform/uPlatform.h"

namespace {

struct TDoc {
  std::string Name;
  std::string Bytes;
};

// Input layout: 4 setting bytes, then documents as (2-byte length, repeat count, bytes);
// a repeat count above 1 makes compressible content from a short piece.
void Derive(const uint8_t* Data, size_t Size, T7zSettings& S, std::vector<TDoc>& Docs) {
  auto byte = [&](size_t I) -> uint8_t { return I < Size ? Data[I] : 0; };
  S.VolumeSize = 1 + byte(0) * 97;
  S.Lzma2.BlockSize = 1 + byte(1) * 131;
  S.Lzma2.ProbeSize = 256 + (byte(2) & 0x0F) * 256;
  S.Lzma2.Threads = 1 + (byte(2) >> 4) % 4;
  S.Lzma2.StoreIncompressible = (byte(3) & 1) == 0;
  S.Lzma2.MergeGap = static_cast<size_t>(byte(3) >> 1) * 128;
  size_t pos = 4;
  while (pos < Size && Docs.size() < 16) {
    const size_t len = std::min<size_t>((byte(pos) | byte(pos + 1) << 8) % 4096, Size - std::min(Size, pos + 3));
    const int repeat = 1 + byte(pos + 2) % 64;
    pos += 3;
    TDoc d;
    d.Name = "d" + std::to_string(Docs.size()) + ".bin";
    const std::string piece(reinterpret_cast<const char*>(Data) + std::min(pos, Size), len);
    for (int i = 0; i < repeat; ++i) d.Bytes += piece;
    pos += len;
    Docs.push_back(std::move(d));
  }
}

// The volumes are read back as their concatenation: the cut itself is plain byte arithmetic,
// and libarchive's own reading across hundreds of one-byte files is not what is under test.
std::vector<TDoc> ReadBack(const std::vector<std::string>& Volumes, std::string& Bytes) {
  std::vector<TDoc> out;
  for (const auto& v : Volumes) {
    std::FILE* f = std::fopen(v.c_str(), "rb");
    if (!f) __builtin_trap();
    char buf[1 << 14];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) Bytes.append(buf, n);
    std::fclose(f);
  }
  archive* a = archive_read_new();
  archive_read_support_format_7zip(a);
  if (archive_read_open_memory(a, Bytes.data(), Bytes.size()) != ARCHIVE_OK) __builtin_trap();
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    TDoc d;
    d.Name = archive_entry_pathname(e);
    char buf[1 << 14];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) d.Bytes.append(buf, static_cast<size_t>(n));
    if (n < 0) __builtin_trap();
    out.push_back(std::move(d));
  }
  if (r != ARCHIVE_EOF) {
    std::fprintf(stderr, "libarchive: %s\n", archive_error_string(a));
    __builtin_trap();
  }
  archive_read_free(a);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static std::atomic<int> run{0};
  T7zSettings settings;
  std::vector<TDoc> docs;
  Derive(Data, Size, settings, docs);
  // Tiny volumes would mean thousands of files per input, and the time goes to creating them:
  // at most about 64 volumes (the archive is at most the documents and some header).
  size_t total = 0;
  for (const auto& d : docs) total += d.Bytes.size();
  const int64_t archive = static_cast<int64_t>(total) + 1024;
  if (archive / settings.VolumeSize > 64) settings.VolumeSize = archive / 64 + 1;

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("fuzz_archive_" + std::to_string(Platform::ProcessId()) + "_" + std::to_string(run++));
  std::filesystem::create_directories(dir);
  T7zWriter w((dir / "a").string(), settings);
  for (size_t i = 0; i < docs.size(); ++i) {
    const std::string path = (dir / ("in" + std::to_string(i))).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(docs[i].Bytes.data(), 1, docs[i].Bytes.size(), f);
    std::fclose(f);
    w.Add(path, docs[i].Name);
  }
  int64_t shown = -1;
  int64_t expected = 0;
  for (const auto& d : docs) expected += static_cast<int64_t>(d.Bytes.size());
  w.OnProgress = [&](int64_t Done, int64_t Total) {
    if (Done < shown || Done > Total || Total != expected) __builtin_trap();
    shown = Done;
  };
  if (!w.Finish()) __builtin_trap();
  if (shown != expected) __builtin_trap();
  if (!docs.empty()) {
    std::string bytes;
    const auto back = ReadBack(w.Volumes(), bytes);
    if (back.size() != docs.size()) __builtin_trap();
    for (size_t i = 0; i < docs.size(); ++i)
      if (back[i].Name != docs[i].Name || back[i].Bytes != docs[i].Bytes) __builtin_trap();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
