#include "archive/uLzma2Blocks.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// LZMA2 uncompressed chunks: a control byte (1 = with dictionary reset, 2 = without), the size
// less one as 16-bit big endian, then at most 64 KiB of data.
constexpr size_t StoredChunk = 64 * 1024;
// Runs up to this size are compressed with a small dictionary: its tables are cheap to reset,
// which matters when a block holds many short compressible pieces.
constexpr uint32_t SmallDict = 256 * 1024;
// The encoder is fed this much at a time so that a stop is seen between pieces.
constexpr size_t EncoderPiece = 1 << 20;
// A window whose byte entropy is above this many bits per byte is not worth the encoder.
constexpr double IncompressibleBits = 7.5;

lzma_options_lzma EncoderOptions(uint32_t DictSize, int NiceLen) {
  lzma_options_lzma o;
  lzma_lzma_preset(&o, 1);
  o.dict_size = std::max<uint32_t>(DictSize, LZMA_DICT_SIZE_MIN);
  o.mode = LZMA_MODE_FAST;
  o.mf = LZMA_MF_HC4;
  o.nice_len = static_cast<uint32_t>(std::clamp(NiceLen, 8, 273));
  o.depth = 0;
  return o;
}

uint32_t EffectiveDict(const TLzma2Settings& S) {
  return static_cast<uint32_t>(std::min<uint64_t>(S.DictSize, std::max<size_t>(S.BlockSize, LZMA_DICT_SIZE_MIN)));
}

uint64_t Memusage(uint32_t Dict, int NiceLen) {
  lzma_options_lzma o = EncoderOptions(Dict, NiceLen);
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  const uint64_t m = lzma_raw_encoder_memusage(f);
  return m == UINT64_MAX ? 0 : m;
}

const char* LzmaErrorText(lzma_ret R) {
  switch (R) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory limit reached";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_PROG_ERROR:
      return "internal error";
    default:
      return "unexpected result";
  }
}

// n * log2(n) for the counts of one probe window.
class TEntropy {
 public:
  explicit TEntropy(size_t Max) : fNLogN(Max + 1) {
    for (size_t n = 1; n <= Max; ++n) fNLogN[n] = static_cast<double>(n) * std::log2(static_cast<double>(n));
  }
  // Order-0 entropy in bits per byte.
  double Bits(const uint8_t* Data, size_t Size) const {
    uint32_t count[256] = {};
    for (size_t i = 0; i < Size; ++i) ++count[Data[i]];
    double sum = 0;
    for (uint32_t c : count) sum += fNLogN[c];
    return std::log2(static_cast<double>(Size)) - sum / static_cast<double>(Size);
  }

 private:
  std::vector<double> fNLogN;
};

}  // namespace

uint8_t Lzma2DictionaryProperty(uint32_t DictSize) {
  // Property p stands for (2 | (p & 1)) << (p / 2 + 11); the smallest one not below the size.
  for (uint8_t p = 0; p < 40; ++p) {
    const uint64_t size = static_cast<uint64_t>(2 | (p & 1)) << (p / 2 + 11);
    if (size >= DictSize) return p;
  }
  return 40;
}

struct TLzma2Blocks::TSlot {
  std::unique_ptr<uint8_t[]> In;
  size_t InSize = 0;
  std::unique_ptr<uint8_t[]> Out;
  size_t OutCap = 0;
  size_t OutSize = 0;
  bool Done = false;
  std::string Error;
};

struct TLzma2Blocks::TShared {
  std::mutex Lock;
  std::condition_variable WorkReady;
  std::condition_variable_any BlockDone;  // waited for with the stop token
  std::deque<TSlot*> Queue;   // submitted, not yet taken by a worker
  std::deque<TSlot*> Order;   // submitted, not yet written, in stream order
  std::vector<TSlot*> Free;
  std::vector<std::unique_ptr<TSlot>> Slots;
  std::vector<std::thread> Workers;
  std::atomic<bool> Abort{false};
  bool Quit = false;
  TLzma2Settings Settings;
  TEntropy Entropy;

  explicit TShared(const TLzma2Settings& S) : Settings(S), Entropy(S.ProbeSize) {}
  void Work();
};

namespace {

// One worker's encoders, kept between runs so that their tables are allocated once.
class TEncoder {
 public:
  TEncoder(uint32_t Dict, int NiceLen) : fOptions(EncoderOptions(Dict, NiceLen)) {}
  ~TEncoder() { lzma_end(&fStream); }
  // Compresses Data into Out (advancing OutSize) as a raw LZMA2 stream without its end marker.
  // Empty text: done; otherwise the reason (or empty with Stopped when Abort was raised).
  std::string Compress(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutCap, size_t& OutSize,
                       const std::atomic<bool>& Abort) {
    lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &fOptions}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_ret r = lzma_raw_encoder(&fStream, f);
    if (r != LZMA_OK) return std::string("Cannot start the LZMA2 encoder: ") + LzmaErrorText(r);
    fStream.next_out = Out + OutSize;
    fStream.avail_out = OutCap - OutSize;
    size_t left = Size;
    const uint8_t* next = Data;
    while (true) {
      if (Abort.load(std::memory_order_relaxed)) return "stopped";
      if (fStream.avail_in == 0 && left > 0) {
        const size_t piece = std::min(left, EncoderPiece);
        fStream.next_in = next;
        fStream.avail_in = piece;
        next += piece;
        left -= piece;
      }
      r = lzma_code(&fStream, left == 0 ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) return std::string("LZMA2 encoder failed: ") + LzmaErrorText(r);
      if (fStream.avail_out == 0) return "LZMA2 encoder output overflow";
    }
    const size_t produced = static_cast<size_t>(fStream.next_out - (Out + OutSize));
    // The stream goes on after this run: its end marker goes.
    if (produced == 0 || Out[OutSize + produced - 1] != 0x00) return "LZMA2 encoder gave no end marker";
    OutSize += produced - 1;
    return "";
  }

 private:
  lzma_options_lzma fOptions;
  lzma_stream fStream = LZMA_STREAM_INIT;
};

void Store(const uint8_t* Data, size_t Size, bool FirstOfBlock, uint8_t* Out, size_t& OutSize) {
  while (Size > 0) {
    const size_t n = std::min(Size, StoredChunk);
    Out[OutSize++] = FirstOfBlock ? 0x01 : 0x02;
    Out[OutSize++] = static_cast<uint8_t>((n - 1) >> 8);
    Out[OutSize++] = static_cast<uint8_t>((n - 1) & 0xFF);
    std::memcpy(Out + OutSize, Data, n);
    OutSize += n;
    Data += n;
    Size -= n;
    FirstOfBlock = false;
  }
}

}  // namespace

void TLzma2Blocks::TShared::Work() {
  const uint32_t dict = EffectiveDict(Settings);
  TEncoder big(dict, Settings.NiceLen);
  TEncoder small(std::min(dict, SmallDict), Settings.NiceLen);
  const size_t probe = std::max<size_t>(Settings.ProbeSize, 256);
  while (true) {
    TSlot* slot = nullptr;
    {
      std::unique_lock<std::mutex> lock(Lock);
      WorkReady.wait(lock, [&] { return Quit || !Queue.empty(); });
      if (Quit) return;
      slot = Queue.front();
      Queue.pop_front();
    }
    // Runs of windows alike: compressible ones go through an encoder (each run an encoder
    // run of its own, starting with a dictionary reset), the rest is stored.
    const uint8_t* in = slot->In.get();
    const size_t size = slot->InSize;
    slot->OutSize = 0;
    std::string error;
    bool first = true;
    size_t pos = 0;
    while (pos < size && error.empty()) {
      size_t end = pos;
      bool compress = true;
      if (Settings.StoreIncompressible) {
        compress = Entropy.Bits(in + pos, std::min(probe, size - pos)) < IncompressibleBits;
        end = std::min(size, pos + probe);
        while (end < size) {
          const size_t n = std::min(probe, size - end);
          // A short tail is not worth a decision of its own.
          if (n >= 256 && (Entropy.Bits(in + end, n) < IncompressibleBits) != compress) break;
          end += n;
        }
      } else {
        end = size;
      }
      if (compress) {
        TEncoder& e = end - pos <= SmallDict && dict > SmallDict ? small : big;
        error = e.Compress(in + pos, end - pos, slot->Out.get(), slot->OutCap, slot->OutSize, Abort);
      } else {
        Store(in + pos, end - pos, first, slot->Out.get(), slot->OutSize);
      }
      first = false;
      pos = end;
    }
    {
      std::lock_guard<std::mutex> lock(Lock);
      slot->Error = error;
      slot->Done = true;
    }
    BlockDone.notify_all();
  }
}

int64_t TLzma2Blocks::EncoderMemory(const TLzma2Settings& Settings) {
  const uint32_t dict = EffectiveDict(Settings);
  return static_cast<int64_t>(Memusage(dict, Settings.NiceLen) + Memusage(std::min(dict, SmallDict), Settings.NiceLen));
}

int64_t TLzma2Blocks::SlotMemory(const TLzma2Settings& Settings) {
  return static_cast<int64_t>(Settings.BlockSize) * 2 + static_cast<int64_t>(Settings.BlockSize / 16) + 65536;
}

int TLzma2Blocks::ThreadsFor(const TLzma2Settings& Settings, int Cores) {
  int threads = Settings.Threads > 0 ? Settings.Threads : std::max(1, Cores);
  const int64_t encoder = EncoderMemory(Settings);
  const int64_t slot = SlotMemory(Settings);
  // Every worker has its encoders and a block; one more block is being filled or written.
  while (threads > 1 && encoder * threads + slot * (threads + 1) > Settings.MemoryBudget) --threads;
  return threads;
}

TLzma2Blocks::TLzma2Blocks(const TLzma2Settings& Settings, TSink Sink, std::stop_token Stop)
    : fSettings(Settings), fSink(std::move(Sink)), fStop(std::move(Stop)) {
  fSettings.BlockSize = std::max<size_t>(fSettings.BlockSize, 1);
  fSettings.ProbeSize = std::max<size_t>(fSettings.ProbeSize, 256);
  fShared = std::make_unique<TShared>(fSettings);
  fThreads = ThreadsFor(fSettings, static_cast<int>(std::thread::hardware_concurrency()));
  for (int i = 0; i < fThreads + 1; ++i) {
    auto slot = std::make_unique<TSlot>();
    // Left uninitialised: pages count only once they are written.
    slot->In.reset(new uint8_t[fSettings.BlockSize]);
    slot->OutCap = static_cast<size_t>(SlotMemory(fSettings)) - fSettings.BlockSize;
    slot->Out.reset(new uint8_t[slot->OutCap]);
    fShared->Free.push_back(slot.get());
    fShared->Slots.push_back(std::move(slot));
  }
  for (int i = 0; i < fThreads; ++i) fShared->Workers.emplace_back([s = fShared.get()] { s->Work(); });
}

TLzma2Blocks::~TLzma2Blocks() {
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    fShared->Quit = true;
    fShared->Abort = true;
  }
  fShared->WorkReady.notify_all();
  for (auto& w : fShared->Workers) w.join();
}

bool TLzma2Blocks::Fail(const std::string& Text) {
  if (fError.empty()) fError = Text;
  fShared->Abort = true;
  return false;
}

bool TLzma2Blocks::CheckStop() {
  if (!fError.empty()) return false;
  if (fStop.stop_requested()) {
    fStopped = true;
    return Fail("Packing was stopped");
  }
  return true;
}

uint8_t* TLzma2Blocks::Buffer(size_t& Room) {
  Room = 0;
  if (fFinished || !CheckStop()) return nullptr;
  while (!fFilling) {
    {
      std::lock_guard<std::mutex> lock(fShared->Lock);
      if (!fShared->Free.empty()) {
        fFilling = fShared->Free.back();
        fShared->Free.pop_back();
        fFilling->InSize = 0;
        fFilling->Done = false;
        fFilling->Error.clear();
        break;
      }
    }
    if (!WriteOldest(true)) return nullptr;
  }
  Room = fSettings.BlockSize - fFilling->InSize;
  return fFilling->In.get() + fFilling->InSize;
}

bool TLzma2Blocks::Commit(size_t Size) {
  if (!fFilling || Size > fSettings.BlockSize - fFilling->InSize) return Fail("Block overflow");
  fFilling->InSize += Size;
  fBytesIn += Size;
  if (fFilling->InSize == fSettings.BlockSize && !Submit()) return false;
  return CheckStop();
}

bool TLzma2Blocks::Write(const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    size_t room = 0;
    uint8_t* b = Buffer(room);
    if (!b) return false;
    const size_t n = std::min(room, Size);
    std::memcpy(b, Data, n);
    if (!Commit(n)) return false;
    Data += n;
    Size -= n;
  }
  return true;
}

bool TLzma2Blocks::Submit() {
  {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    fShared->Queue.push_back(fFilling);
    fShared->Order.push_back(fFilling);
  }
  fFilling = nullptr;
  fShared->WorkReady.notify_one();
  // Whatever is ready goes out now, so the volumes grow while the workers compress.
  while (true) {
    {
      std::lock_guard<std::mutex> lock(fShared->Lock);
      if (fShared->Order.empty() || !fShared->Order.front()->Done) return true;
    }
    if (!WriteOldest(false)) return false;
  }
}

bool TLzma2Blocks::WriteOldest(bool Wait) {
  TSlot* slot = nullptr;
  {
    std::unique_lock<std::mutex> lock(fShared->Lock);
    if (fShared->Order.empty()) return Fail("No block to write");
    slot = fShared->Order.front();
    while (!slot->Done) {
      if (!Wait) return true;
      // Until the block is done or a stop is requested, which wakes the wait at once.
      fShared->BlockDone.wait(lock, fStop, [&] { return slot->Done; });
      if (!slot->Done) {
        lock.unlock();
        if (!CheckStop()) return false;
        lock.lock();
      }
    }
  }
  if (!slot->Error.empty()) return Fail(slot->Error);
  if (!fSink(slot->Out.get(), slot->OutSize)) return Fail("Cannot write the archive");
  fBytesOut += slot->OutSize;
  std::lock_guard<std::mutex> lock(fShared->Lock);
  fShared->Order.pop_front();
  fShared->Free.push_back(slot);
  return true;
}

bool TLzma2Blocks::Finish() {
  if (fFinished) return fError.empty();
  if (!CheckStop()) return false;
  if (fFilling && fFilling->InSize > 0 && !Submit()) return false;
  if (fFilling) {
    std::lock_guard<std::mutex> lock(fShared->Lock);
    fShared->Free.push_back(fFilling);
    fFilling = nullptr;
  }
  while (true) {
    {
      std::lock_guard<std::mutex> lock(fShared->Lock);
      if (fShared->Order.empty()) break;
    }
    if (!WriteOldest(true)) return false;
  }
  const uint8_t end = 0x00;
  if (!fSink(&end, 1)) return Fail("Cannot write the archive");
  ++fBytesOut;
  fFinished = true;
  return true;
}
