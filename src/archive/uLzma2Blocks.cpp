#include "archive/uLzma2Blocks.h"

#include <Lzma2Enc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
// A window is worth the encoder when its byte entropy is this many bits per byte below what
// random bytes show in a window of its size.
constexpr double CompressibleMargin = 0.45;
// The smallest dictionary an LZMA2 encoder takes.
constexpr uint32_t MinDictSize = 4096;

void* EncoderAlloc(ISzAllocPtr, size_t Size) { return std::malloc(Size); }
void EncoderFree(ISzAllocPtr, void* Address) { std::free(Address); }
const ISzAlloc Allocator = {EncoderAlloc, EncoderFree};

// The allocator of an encoder that only counts what it was asked for (see EncoderMemory).
struct TCountingAlloc {
  ISzAlloc Vt;
  int64_t Bytes = 0;
};
void* CountingAlloc(ISzAllocPtr P, size_t Size) {
  auto* self = reinterpret_cast<TCountingAlloc*>(const_cast<ISzAlloc*>(P));
  void* p = std::malloc(Size);
  if (p) self->Bytes += static_cast<int64_t>(Size);
  return p;
}

uint32_t EffectiveDict(const TLzma2Settings& S) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(S.DictSize, MinDictSize, std::max<size_t>(S.BlockSize, MinDictSize)));
}

CLzma2EncProps EncoderProps(const TLzma2Settings& S) {
  CLzma2EncProps p;
  Lzma2EncProps_Init(&p);
  p.lzmaProps.level = 1;
  p.lzmaProps.dictSize = EffectiveDict(S);
  p.lzmaProps.algo = 0;    // fast mode
  p.lzmaProps.btMode = 0;  // hash chains
  p.lzmaProps.numHashBytes = 5;
  p.lzmaProps.fb = std::clamp(S.NiceLen, 5, 273);
  p.lzmaProps.mc = static_cast<uint32_t>(std::max(S.Depth, 1));
  p.lzmaProps.lc = std::clamp(S.LiteralContextBits, 0, 4);  // LZMA2 takes lc + lp <= 4, lp is 0
  p.lzmaProps.pb = std::clamp(S.PositionBits, 0, 4);
  p.lzmaProps.numThreads = 1;
  // One run is one LZMA2 stream piece: the blocks are cut and spread over the cores here.
  p.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
  p.numBlockThreads_Max = 1;
  p.numTotalThreads = 1;
  return p;
}

const char* EncoderErrorText(SRes R) {
  switch (R) {
    case SZ_ERROR_MEM:
      return "out of memory";
    case SZ_ERROR_PARAM:
      return "unsupported settings";
    case SZ_ERROR_OUTPUT_EOF:
      return "output overflow";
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
  // The estimate runs low on short windows: random bytes give about 8 - 255 / (2 n ln 2)
  // (7.64 for 512 bytes, 7.96 for 4096).
  bool Compressible(const uint8_t* Data, size_t Size) const {
    const double random = 8.0 - 255.0 / (2.0 * static_cast<double>(Size) * std::log(2.0));
    return Bits(Data, Size) < random - CompressibleMargin;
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

namespace {
class TEncoder;
}  // namespace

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
  std::atomic<uint64_t> Consumed{0};  // input bytes the workers have compressed or stored
  bool Quit = false;
  TLzma2Settings Settings;
  TEntropy Entropy;

  explicit TShared(const TLzma2Settings& S) : Settings(S), Entropy(S.ProbeSize) {}
  void Work();
  // The next submitted slot; null once the workers are to quit.
  TSlot* Take();
  // Judges each probe window of the slot's input: Compressible[w] for window w.
  void Judge(const TSlot& Slot, std::vector<bool>& Compressible);
  // The slot's output, run by run; the failure's text, empty on success.
  std::string Encode(TEncoder& Encoder, TSlot& Slot, const std::vector<bool>& Compressible);
};

namespace {

// One worker's encoder, kept between runs so that its tables are allocated once: a run of any
// length reuses them, and a short run clears only the part of the hash table it needs.
class TEncoder {
 public:
  TEncoder(const TLzma2Settings& Settings, ISzAllocPtr Alloc = &Allocator)
      : fHandle(Lzma2Enc_Create(Alloc, Alloc)) {
    const CLzma2EncProps props = EncoderProps(Settings);
    if (!fHandle) fError = "Cannot start the LZMA2 encoder: out of memory";
    else if (const SRes r = Lzma2Enc_SetProps(fHandle, &props); r != SZ_OK)
      fError = std::string("Cannot start the LZMA2 encoder: ") + EncoderErrorText(r);
  }
  ~TEncoder() {
    if (fHandle) Lzma2Enc_Destroy(fHandle);
  }
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;

  // Compresses Data into Out (advancing OutSize) as a raw LZMA2 stream without its end marker,
  // adding the bytes consumed to Consumed as it goes. Empty text: done; otherwise the reason
  // ("stopped" when Abort was raised).
  std::string Compress(const uint8_t* Data, size_t Size, uint8_t* Out, size_t OutCap, size_t& OutSize,
                       const std::atomic<bool>& Abort, std::atomic<uint64_t>& Consumed) {
    if (!fError.empty()) return fError;
    // The encoder reports after every chunk (at most 2 MiB in, 64 KiB out): the display moves
    // within a block, and a stop is seen between chunks.
    TProgress progress{{&TProgress::Report}, &Abort, &Consumed, 0};
    size_t produced = OutCap - OutSize;
    const SRes r = Lzma2Enc_Encode2(fHandle, nullptr, Out + OutSize, &produced, nullptr, Data, Size, &progress.Vt);
    if (r == SZ_ERROR_PROGRESS) return "stopped";
    if (r != SZ_OK) return std::string("LZMA2 encoder failed: ") + EncoderErrorText(r);
    Consumed.fetch_add(Size - progress.Reported, std::memory_order_relaxed);
    // The stream goes on after this run: its end marker goes.
    if (produced == 0 || Out[OutSize + produced - 1] != 0x00) return "LZMA2 encoder gave no end marker";
    OutSize += produced - 1;
    return "";
  }

 private:
  struct TProgress {
    ICompressProgress Vt;
    const std::atomic<bool>* Abort;
    std::atomic<uint64_t>* Consumed;
    uint64_t Reported;
    static SRes Report(ICompressProgressPtr P, UInt64 In, UInt64) {
      auto* self = reinterpret_cast<TProgress*>(const_cast<ICompressProgress*>(P));
      if (self->Abort->load(std::memory_order_relaxed)) return SZ_ERROR_PROGRESS;
      if (In != static_cast<UInt64>(-1) && In > self->Reported) {
        self->Consumed->fetch_add(In - self->Reported, std::memory_order_relaxed);
        self->Reported = In;
      }
      return SZ_OK;
    }
  };

  CLzma2EncHandle fHandle;
  std::string fError;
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
  TEncoder encoder(Settings);
  std::vector<bool> compressible;
  while (TSlot* slot = Take()) {
    Judge(*slot, compressible);
    std::string error = Encode(encoder, *slot, compressible);
    {
      std::lock_guard<std::mutex> lock(Lock);
      slot->Error = std::move(error);
      slot->Done = true;
    }
    BlockDone.notify_all();
  }
}

TLzma2Blocks::TSlot* TLzma2Blocks::TShared::Take() {
  std::unique_lock<std::mutex> lock(Lock);
  WorkReady.wait(lock, [&] { return Quit || !Queue.empty(); });
  if (Quit) return nullptr;
  TSlot* slot = Queue.front();
  Queue.pop_front();
  return slot;
}

void TLzma2Blocks::TShared::Judge(const TSlot& Slot, std::vector<bool>& Compressible) {
  const size_t probe = std::max<size_t>(Settings.ProbeSize, 256);
  const uint8_t* in = Slot.In.get();
  const size_t size = Slot.InSize;
  // Each probe window is judged on its own; a short tail takes the judgement before it.
  const size_t windows = (size + probe - 1) / probe;
  Compressible.assign(windows, true);
  for (size_t w = 0; Settings.StoreIncompressible && w < windows; ++w) {
    const size_t n = std::min(probe, size - w * probe);
    Compressible[w] = n < 256 && w > 0 ? Compressible[w - 1] : Entropy.Compressible(in + w * probe, n);
  }
}

std::string TLzma2Blocks::TShared::Encode(TEncoder& Encoder, TSlot& Slot, const std::vector<bool>& Compressible) {
  const size_t probe = std::max<size_t>(Settings.ProbeSize, 256);
  const uint8_t* in = Slot.In.get();
  const size_t size = Slot.InSize;
  const size_t windows = Compressible.size();
  Slot.OutSize = 0;
  std::string error;
  bool first = true;
  // Runs of windows alike: compressible ones go through the encoder (each run an encoder
  // run of its own, starting with a dictionary reset), the rest is stored. A restart costs
  // the dictionary and the statistics learnt so far, so an incompressible stretch shorter
  // than MergeGap between compressible windows goes through the encoder with them.
  size_t w = 0;
  while (w < windows && error.empty()) {
    const bool compress = Compressible[w];
    size_t e = w + 1;
    while (e < windows) {
      if (Compressible[e] == compress) {
        ++e;
        continue;
      }
      if (!compress) break;
      size_t g = e;
      while (g < windows && !Compressible[g]) ++g;
      if (g == windows || (g - e) * probe >= Settings.MergeGap) break;
      e = g;
    }
    const size_t pos = w * probe;
    const size_t end = std::min(size, e * probe);
    if (compress) {
      error = Encoder.Compress(in + pos, end - pos, Slot.Out.get(), Slot.OutCap, Slot.OutSize, Abort, Consumed);
    } else {
      Store(in + pos, end - pos, first, Slot.Out.get(), Slot.OutSize);
      Consumed.fetch_add(end - pos, std::memory_order_relaxed);
    }
    first = false;
    w = e;
  }
  return error;
}

int64_t TLzma2Blocks::EncoderMemory(const TLzma2Settings& Settings) {
  // What one encoder asks for: its tables take their full size on the first run, whatever
  // the run's length, and are reused afterwards.
  TCountingAlloc counting{{CountingAlloc, EncoderFree}};
  {
    TEncoder encoder(Settings, &counting.Vt);
    const uint8_t in[1] = {'x'};
    uint8_t out[64];
    size_t outSize = 0;
    std::atomic<bool> abort{false};
    std::atomic<uint64_t> consumed{0};
    encoder.Compress(in, sizeof in, out, sizeof out, outSize, abort, consumed);
  }
  return counting.Bytes;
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

size_t TLzma2Blocks::NextBlockSize() const {
  if (fExpected == 0 || fThreads < 2) return fSettings.BlockSize;
  // Guided cuts: a block takes a quarter of each worker's share of what is left, so the last
  // blocks shrink and every worker has work until the end. With whole blocks one worker
  // finishes the last alone whenever the blocks do not divide evenly or the workers run at
  // different speeds (a busy machine): up to a sixth of the time on 100 MB in 16 MiB blocks.
  // Each cut costs the dictionary and the statistics learnt (a few hundred bytes to 2 KB on
  // text), so blocks stay at least MinBlockSize.
  const uint64_t left = fExpected > fBytesIn ? fExpected - fBytesIn : 0;
  const uint64_t share = left / (2 * static_cast<uint64_t>(fThreads));
  return static_cast<size_t>(
      std::clamp<uint64_t>(share, std::min(fSettings.MinBlockSize, fSettings.BlockSize), fSettings.BlockSize));
}

uint64_t TLzma2Blocks::BytesDone() const { return fShared->Consumed.load(std::memory_order_relaxed); }

void TLzma2Blocks::Report() {
  if (OnProgress) OnProgress(BytesDone());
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
        fTarget = NextBlockSize();
        break;
      }
    }
    if (!WriteOldest(true)) return nullptr;
  }
  Room = fTarget - fFilling->InSize;
  return fFilling->In.get() + fFilling->InSize;
}

bool TLzma2Blocks::Commit(size_t Size) {
  if (!fFilling || Size > fTarget - fFilling->InSize) return Fail("Block overflow");
  fFilling->InSize += Size;
  fBytesIn += Size;
  if (fFilling->InSize == fTarget && !Submit()) return false;
  Report();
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
      // Wakes when the block is done, on a stop at once, and every 100 ms so that the
      // display moves while the workers compress.
      fShared->BlockDone.wait_for(lock, fStop, std::chrono::milliseconds(100), [&] { return slot->Done; });
      const bool done = slot->Done;
      lock.unlock();
      Report();
      if (!done && !CheckStop()) return false;
      lock.lock();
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
  Report();
  return true;
}
