// A 7z archive written in one pass and cut into numbered volumes of a fixed size. The
// volumes carry no headers of their own: their concatenation in number order is the archive.
// One folder holds every document in a single LZMA2 stream (solid), compressed on several
// cores; the header is plain (not compressed) and follows the packed stream; the signature
// header at the start of volume 1 is written last. Nothing is kept in memory or on disk but
// the blocks in flight and the volumes themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/uLzma2Blocks.h"

struct T7zSettings {
  int64_t VolumeSize = 157286400;
  TLzma2Settings Lzma2;
};

class T7zWriter {
 public:
  // Volumes are named VolumeBase + ".7z." + number with at least three digits, from 001.
  explicit T7zWriter(const std::string& VolumeBase, const T7zSettings& Settings = {});
  ~T7zWriter();
  T7zWriter(const T7zWriter&) = delete;
  T7zWriter& operator=(const T7zWriter&) = delete;

  // The document at Path becomes the entry EntryName (UTF-8); entries keep this order.
  void Add(const std::string& Path, const std::string& EntryName);
  // Reads every document and writes the whole archive.
  bool Finish();

  // Paths of the volumes created, in number order (also after a failure, so that the caller
  // can remove what was left behind).
  const std::vector<std::string>& Volumes() const { return fVolumes; }
  const std::string& ErrorText() const { return fError; }
  // The packing ended because Stop was requested.
  bool Stopped() const { return fStopped; }

  // Called before each document is read.
  std::function<void(const std::string& Path)> OnDocument;
  // Bytes of the documents the encoders have compressed or stored so far, and bytes of all
  // documents; never smaller than the time before. Called after every piece read and at least
  // every 100 ms while the writer waits for the encoders.
  std::function<void(int64_t Done, int64_t Total)> OnProgress;
  // A stop ends the packing (also a wait for the workers) at once with a failure.
  std::stop_token Stop;

  static std::string VolumeName(const std::string& VolumeBase, int Number);

 private:
  struct TEntry {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    uint32_t Crc = 0;
    uint64_t MTime = 0;  // FILETIME, 0 when unknown
  };
  struct TVolumes;
  bool Fail(const std::string& Text);
  bool ReadDocument(TEntry& Entry, TLzma2Blocks& Blocks);
  // Every document through the encoders into Volumes (Total: their bytes); PackSize and
  // UnpackSize: the packed stream's size and the bytes it holds.
  bool PackEntries(TVolumes& Volumes, int64_t Total, uint64_t& PackSize, uint64_t& UnpackSize);
  // The signature header at the volumes' start, once the header is written after the streams.
  bool WriteStartHeader(TVolumes& Volumes, uint64_t PackSize, const std::string& Header);
  std::string Header(uint64_t PackSize, uint64_t UnpackSize) const;
  // Sections of the header that read the entries.
  static void PutSubStreamsInfo(std::string& Out, const std::vector<const TEntry*>& Streams);
  void PutFilesInfo(std::string& Out, size_t StreamCount) const;

  std::string fVolumeBase;
  T7zSettings fSettings;
  std::vector<TEntry> fEntries;
  std::vector<std::string> fVolumes;
  std::string fError;
  bool fStopped = false;
  bool fFinished = false;
};
