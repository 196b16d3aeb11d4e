// One LZMA2 stream made on several cores. The bytes handed in are cut into blocks; each block
// is compressed on a worker thread by its own raw LZMA2 encoder and the results are handed to
// the sink in order, so the stream is the blocks' outputs one after the other (every block
// starts with a dictionary reset) and one end marker. Parts of a block that would not compress
// are stored as LZMA2 uncompressed chunks without running the match finder over them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

struct TLzma2Settings {
  // Measured on text, one core: a 1 MiB dictionary was a quarter faster than 4 MiB for 0.15 %
  // more output, and nice length 16 both faster and smaller than 32 or 64.
  uint32_t DictSize = 1u << 20;      // never above the block size
  size_t BlockSize = 16u << 20;      // bytes of input per block
  int Threads = 0;                   // workers; 0: one per core. The memory budget caps them.
  int64_t MemoryBudget = 192 << 20;  // blocks in flight and encoders together
  size_t ProbeSize = 4096;           // granularity of the compressibility estimate
  bool StoreIncompressible = true;   // false: every byte goes through the encoder
  int NiceLen = 16;                  // encoder settings: fast mode with the hc4 match finder
};

// The 7z coder property of LZMA2: the dictionary size as one byte.
uint8_t Lzma2DictionaryProperty(uint32_t DictSize);

class TLzma2Blocks {
 public:
  // Receives the stream in order, always in the thread that calls Write or Finish; false when
  // it cannot take the bytes (it keeps its own reason).
  using TSink = std::function<bool(const uint8_t* Data, size_t Size)>;

  // A stop of Stop ends a wait for a block at once and fails what comes next.
  TLzma2Blocks(const TLzma2Settings& Settings, TSink Sink, std::stop_token Stop = {});
  ~TLzma2Blocks();  // stops and joins the workers
  TLzma2Blocks(const TLzma2Blocks&) = delete;
  TLzma2Blocks& operator=(const TLzma2Blocks&) = delete;

  // Room for input in the block being filled: the caller reads into it and commits what it
  // put there. nullptr after a failure or a stop.
  uint8_t* Buffer(size_t& Room);
  bool Commit(size_t Size);
  bool Write(const uint8_t* Data, size_t Size);
  // Compresses what is left, hands everything and the end marker to the sink.
  bool Finish();

  const std::string& ErrorText() const { return fError; }
  bool Stopped() const { return fStopped; }
  int Threads() const { return fThreads; }
  // Bytes taken in and bytes handed to the sink so far.
  uint64_t BytesIn() const { return fBytesIn; }
  uint64_t BytesOut() const { return fBytesOut; }

  // What one worker and one block cost at most, for the thread count.
  static int64_t EncoderMemory(const TLzma2Settings& Settings);
  static int64_t SlotMemory(const TLzma2Settings& Settings);
  static int ThreadsFor(const TLzma2Settings& Settings, int Cores);

 private:
  struct TShared;
  struct TSlot;
  bool Fail(const std::string& Text);
  bool Submit();
  bool WriteOldest(bool Wait);
  bool CheckStop();

  TLzma2Settings fSettings;
  TSink fSink;
  std::stop_token fStop;
  std::unique_ptr<TShared> fShared;
  TSlot* fFilling = nullptr;
  int fThreads = 1;
  std::string fError;
  bool fStopped = false;
  bool fFinished = false;
  uint64_t fBytesIn = 0;
  uint64_t fBytesOut = 0;
};
