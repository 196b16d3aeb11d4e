// One LZMA2 stream made on several cores. The bytes handed in are cut into blocks; each block
// is compressed on a worker thread by its own LZMA2 encoder (7-Zip's) and the results are handed to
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
  // 7-Zip's level 1 (fast mode, hash chains over 5-byte hashes, 256 KiB dictionary) with a
  // nice length of 24 and a depth of 12 instead of 32 and 16. Measured on the benchmark's text
  // in 16 MiB blocks: fast mode spends its time in the match finder's memory accesses, so
  // these settings change the work by a few per cent only; 24/12 does about 4 % less than
  // 32/16 for 0.7 % more output, still 0.7 % below `7z a -mx1` (its 1 MiB blocks lose more).
  // 16/8 saves another 5 % but is larger than 7-Zip's output; a dictionary of 384 KiB is
  // 0.7 % smaller but 6 % slower (its tables leave the core's cache), 192 KiB 2.5 % faster but
  // larger than 7-Zip's output; 4-byte hashes give 2.8 % more output.
  // Simulated with cachegrind (instructions, cache misses and mispredicted branches, which
  // repeat where the shared machine's timings swing by 30 %), the whole packing of the text
  // costs about 3 % less than `7z a -mx1` itself, and no setting that keeps the output below
  // 7-Zip's saves more than 2 % of that: depth 10 or 11 trade 0.1-0.4 % of size for 1-2 %.
  // Literal statistics by the previous byte's 4 high bits (lc 4) and none by position (pb 0)
  // suit text and cost nothing: 0.26 % smaller text, 0.1 % smaller small PDF-like documents.
  // The compiler neither: -O3, clang and profile-guided builds of the encoder ran within the
  // noise of -O2 (and -O3 within 0.1 % of its simulated cost).
  uint32_t DictSize = 256u << 10;    // never above the block size
  int NiceLen = 24;                  // a match this long is taken at once
  int Depth = 12;                    // hash chain entries looked at per position
  int LiteralContextBits = 4;        // lc: high bits of the previous byte that select literal statistics
  int PositionBits = 0;              // pb: low bits of the position that select match statistics
  size_t BlockSize = 16u << 20;      // bytes of input per block
  size_t MinBlockSize = 1u << 20;    // the smallest block cut near the end of a known input
  int Threads = 0;                   // workers; 0: one per core. The memory budget caps them.
  int64_t MemoryBudget = 192 << 20;  // blocks in flight and encoders together
  // Compressibility is judged per window of ProbeSize bytes, so that the text between the
  // streams of a PDF is found: 512 packs the benchmark's small PDF-like documents 3.6 % smaller
  // than 4096 (its large ones 0.4 %) in the same time. An incompressible stretch shorter than
  // MergeGap between compressible windows goes through the encoder with them: a restart of
  // the encoder loses the dictionary and the statistics learnt (about 70 bytes a restart on
  // those documents). 8 KiB makes them another 1 % smaller for 1.3 s more of one core on
  // 90 MB (`7z a -mx1` needs 12 s there); 12 or 16 KiB save no more and cost two to four times
  // that.
  size_t ProbeSize = 512;
  size_t MergeGap = 8192;
  bool StoreIncompressible = true;   // false: every byte goes through the encoder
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

  // The number of bytes the caller will hand in, when known: the blocks near the end are cut
  // smaller so that the workers finish together. 0 (the default): every block is BlockSize.
  void ExpectInput(uint64_t Bytes) { fExpected = Bytes; }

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
  // Bytes taken in that the workers have compressed or stored so far, whether or not their
  // block has reached the sink: it grows while a block is being compressed.
  uint64_t BytesDone() const;

  // Called in the caller's thread with BytesDone: after every piece committed, and at least
  // every 100 ms while the caller waits for the workers.
  std::function<void(uint64_t Done)> OnProgress;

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
  void Report();
  size_t NextBlockSize() const;

  TLzma2Settings fSettings;
  TSink fSink;
  std::stop_token fStop;
  std::unique_ptr<TShared> fShared;
  TSlot* fFilling = nullptr;
  size_t fTarget = 0;  // input bytes at which the block being filled is submitted
  uint64_t fExpected = 0;
  int fThreads = 1;
  std::string fError;
  bool fStopped = false;
  bool fFinished = false;
  uint64_t fBytesIn = 0;
  uint64_t fBytesOut = 0;
};
