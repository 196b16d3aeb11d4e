/*
 * Tests TLzma2Blocks, which takes input through Write, cuts it into blocks compressed on worker
 * threads and passes a raw LZMA2 stream in order to a sink callback until Finish. Each stream is
 * checked by decoding it with liblzma's raw decoder, and Controls walks the chunk headers so tests
 * can count dictionary resets (one per encoder run) and stored chunks. Compress drives a whole run
 * in fixed pieces, optionally announcing the input size through ExpectInput first. Further tests
 * cover sink failure and stop requests, progress reporting, the thread count under a memory budget
 * and the dictionary property byte.
 */
#include "archive/uLzma2Blocks.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "uTestData.h"

namespace {

using TestSupport::Random;
using TestSupport::Text;

// Decodes a raw LZMA2 stream with liblzma's own decoder; false when it is not valid to its end.
bool Decode(const std::string& Stream, uint32_t Dict, std::string& Out) {
  lzma_options_lzma o{};
  o.dict_size = Dict;
  // The filter array ends with LZMA_VLI_UNKNOWN, as liblzma requires.
  lzma_filter f[2] = {{LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, f) != LZMA_OK) return false;
  s.next_in = reinterpret_cast<const uint8_t*>(Stream.data());
  s.avail_in = Stream.size();
  std::string buf(1 << 16, '\0');
  lzma_ret r;
  // Drains the output 64 KiB at a time while lzma_code returns LZMA_OK; any other result ends the
  // loop.
  do {
    s.next_out = reinterpret_cast<uint8_t*>(buf.data());
    s.avail_out = buf.size();
    r = lzma_code(&s, LZMA_FINISH);
    Out.append(buf.data(), buf.size() - s.avail_out);
  } while (r == LZMA_OK);
  // Needs the end marker and no bytes left after it, so trailing garbage fails too.
  const bool ok = r == LZMA_STREAM_END && s.avail_in == 0;
  lzma_end(&s);
  return ok;
}

struct TRun {
  bool Ok = false;
  std::string Stream;
  std::string Error;
};

// Input is fed in Write calls of at most Piece bytes; Expected 0 announces nothing, and the sink
// always accepts.
TRun Compress(const std::string& Input, const TLzma2Settings& S, size_t Piece = 10000, uint64_t Expected = 0) {
  TRun run;
  TLzma2Blocks b(S, [&](const uint8_t* D, size_t N) {
    run.Stream.append(reinterpret_cast<const char*>(D), N);
    return true;
  });
  b.ExpectInput(Expected);
  bool ok = true;
  // Stops feeding at the first failed Write, and Finish is called only if every Write succeeded.
  for (size_t i = 0; ok && i < Input.size(); i += Piece)
    ok = b.Write(reinterpret_cast<const uint8_t*>(Input.data()) + i, std::min(Piece, Input.size() - i));
  run.Ok = ok && b.Finish();
  run.Error = b.ErrorText();
  // Whatever the outcome, BytesIn must match the whole input.
  EXPECT_EQ(b.BytesIn(), Input.size());
  return run;
}

TEST(Lzma2Blocks, StreamsDecodeToTheirInput) {
  struct Case {
    const char* What;
    std::string Input;
    size_t Block;
    int Threads;
    uint64_t Expected = 0;  // the input size announced, 0 none
  };
  const std::string mixed = Text(70000, 5) + Random(90000, 6) + Text(50000, 7);
  const Case cases[] = {
      {"nothing", "", 4096, 2},
      {"one byte", "x", 4096, 2},
      {"text over many blocks and threads", Text(300000, 1), 8192, 4},
      {"random over many blocks", Random(300000, 2), 8192, 3},
      {"random then text in one block", Random(5000, 3) + Text(20000, 4), 1 << 20, 1},
      {"text, random, text, in blocks cut anywhere", mixed, 33333, 2},
      {"a block exactly full", Text(65536, 8), 65536, 2},
      {"blocks shrinking towards the announced end", mixed, 33333, 2, mixed.size()},
      {"more input than announced", mixed, 33333, 2, mixed.size() / 3},
      {"less input than announced", mixed, 33333, 2, mixed.size() * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TLzma2Settings s;
    s.BlockSize = c.Block;
    // The floor for blocks shrinking towards an announced end.
    s.MinBlockSize = 5000;
    s.Threads = c.Threads;
    s.ProbeSize = 1024;
    auto run = Compress(c.Input, s, 10000, c.Expected);
    ASSERT_TRUE(run.Ok) << run.Error;
    std::string out;
    EXPECT_TRUE(Decode(run.Stream, s.DictSize, out));
    EXPECT_TRUE(out == c.Input);
  }
}

TEST(Lzma2Blocks, IncompressibleDataIsStoredAndTextCompressed) {
  TLzma2Settings s;
  s.BlockSize = 1 << 20;
  s.Threads = 2;
  const std::string random = Random(4 << 20, 9);
  auto stored = Compress(random, s, 1 << 20);
  ASSERT_TRUE(stored.Ok);
  // Stored chunks: three bytes per 64 KiB, one end marker, nothing else.
  EXPECT_EQ(stored.Stream.size(), random.size() + random.size() / 65536 * 3 + 1);
  EXPECT_EQ(stored.Stream[0], '\x01');  // the first block starts with a dictionary reset

  s.StoreIncompressible = false;  // the encoder falls back to its own uncompressed chunks
  auto encoded = Compress(random, s, 1 << 20);
  std::string out;
  EXPECT_TRUE(Decode(encoded.Stream, s.DictSize, out) && out == random);

  const std::string text = Text(4 << 20, 10);
  s.StoreIncompressible = true;
  auto packed = Compress(text, s, 1 << 20);
  // Text must come out smaller than a third of its size.
  EXPECT_LT(packed.Stream.size(), text.size() / 3);
}

// The control bytes of the chunks of a raw LZMA2 stream, up to its end marker.
std::vector<uint8_t> Controls(const std::string& Stream) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < Stream.size()) {
    const uint8_t c = static_cast<uint8_t>(Stream[i]);
    out.push_back(c);
    if (c == 0) break;
    const auto at = [&](size_t k) { return static_cast<size_t>(static_cast<uint8_t>(Stream[i + k])); };
    if (c == 1 || c == 2) {
      i += 3 + ((at(1) << 8) | at(2)) + 1;
    } else {
      i += (c >= 0xC0 ? 6 : 5) + ((at(3) << 8) | at(4)) + 1;
    }
  }
  return out;
}

TEST(Lzma2Blocks, ShortIncompressibleStretchesStayWithTheEncoder) {
  // An encoder run starts with a dictionary reset (0xE0 and up); stored chunks are 1 or 2.
  struct Case {
    const char* What;
    size_t Gap;
    int Resets;
    bool Stored;
  };
  const Case cases[] = {
      {"a stretch shorter than the merge gap goes through the encoder", 3000, 1, false},
      {"a longer one is stored between two encoder runs", 40000, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TLzma2Settings s;
    s.Threads = 1;
    // A 3000-byte random gap is below the 8192 merge gap and stays inside one encoder run; 40000
    // bytes is stored between two runs.
    s.MergeGap = 8192;
    const std::string input = Text(20000, 13) + Random(c.Gap, 14) + Text(20000, 15);
    auto run = Compress(input, s);
    ASSERT_TRUE(run.Ok) << run.Error;
    std::string out;
    EXPECT_TRUE(Decode(run.Stream, s.DictSize, out) && out == input);
    const auto controls = Controls(run.Stream);
    EXPECT_EQ(std::count_if(controls.begin(), controls.end(), [](uint8_t C) { return C >= 0xE0; }), c.Resets);
    EXPECT_EQ(std::count_if(controls.begin(), controls.end(), [](uint8_t C) { return C == 1 || C == 2; }) > 0, c.Stored);
  }
}

TEST(Lzma2Blocks, BlocksShrinkTowardsAKnownEnd) {
  // Every block starts with a dictionary reset, so the resets count the blocks.
  TLzma2Settings s;
  // 1 MiB in 256 KiB blocks makes four blocks, so four resets without an announced size.
  s.BlockSize = 256 << 10;
  s.MinBlockSize = 32 << 10;
  s.Threads = 2;
  s.StoreIncompressible = false;
  const std::string input = Text(1 << 20, 16);
  const auto resets = [](const std::string& Stream) {
    const auto controls = Controls(Stream);
    return std::count_if(controls.begin(), controls.end(), [](uint8_t C) { return C >= 0xE0; });
  };
  auto whole = Compress(input, s, 1 << 16);
  ASSERT_TRUE(whole.Ok) << whole.Error;
  EXPECT_EQ(resets(whole.Stream), 4);
  // 1 MiB over two workers: 256, 192, 144, 108, 81, 60, 45 KiB, then 32 KiB blocks.
  auto guided = Compress(input, s, 1 << 16, input.size());
  ASSERT_TRUE(guided.Ok) << guided.Error;
  // More than the 4 plain blocks, at most 4 + 32, the count if every block were at the 32 KiB
  // floor.
  EXPECT_GT(resets(guided.Stream), 8);
  EXPECT_LE(resets(guided.Stream), 4 + 1024 / 32);
  std::string out;
  EXPECT_TRUE(Decode(guided.Stream, s.DictSize, out) && out == input);
  // The cuts cost little (about 1 % on this small, very compressible text).
  EXPECT_LT(guided.Stream.size(), whole.Stream.size() * 103 / 100);
}

TEST(Lzma2Blocks, SinkFailureAndStopEndTheStream) {
  TLzma2Settings s;
  s.BlockSize = 64 * 1024;
  s.Threads = 2;
  const std::string input = Text(1 << 20, 11);
  {
    // A sink that refuses every write makes Write or Finish fail with the fixed error text.
    TLzma2Blocks b(s, [](const uint8_t*, size_t) { return false; });
    bool ok = b.Write(reinterpret_cast<const uint8_t*>(input.data()), input.size()) && b.Finish();
    EXPECT_FALSE(ok);
    EXPECT_EQ(b.ErrorText(), "Cannot write the archive");
  }
  {
    // Stopped once a few blocks are out: the rest of the input is never taken.
    std::stop_source stop;
    int written = 0;
    TLzma2Blocks b(
        s,
        [&](const uint8_t*, size_t) {
          // Stop is requested on the third call to the sink.
          if (++written == 3) stop.request_stop();
          return true;
        },
        stop.get_token());
    bool ok = b.Write(reinterpret_cast<const uint8_t*>(input.data()), input.size()) && b.Finish();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(b.Stopped());
    EXPECT_LT(b.BytesIn(), input.size());
  }
}

TEST(Lzma2Blocks, ProgressCountsWhatTheEncodersConsumed) {
  TLzma2Settings s;
  s.BlockSize = 4 << 20;
  s.Threads = 1;
  const std::string input = Text(8 << 20, 12);
  std::vector<uint64_t> reported;
  uint64_t seenInSink = 0;
  // The sink lambda exists before b, so it reaches b through self, set right after construction.
  TLzma2Blocks* self = nullptr;
  TLzma2Blocks b(s, [&](const uint8_t*, size_t N) {
    // The first block reaches the sink while the only worker compresses the second: the count
    // must move before that block is done, not jump by whole blocks.
    if (N > 1 && seenInSink == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (self->BytesDone() <= s.BlockSize && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      seenInSink = self->BytesDone();
    }
    return true;
  });
  self = &b;
  b.OnProgress = [&](uint64_t Done) { reported.push_back(Done); };
  ASSERT_TRUE(b.Write(reinterpret_cast<const uint8_t*>(input.data()), input.size()) && b.Finish());
  EXPECT_GT(seenInSink, s.BlockSize);
  EXPECT_LT(seenInSink, input.size());
  ASSERT_FALSE(reported.empty());
  // Reports never go back, and the last one equals the whole input.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), input.size());
  EXPECT_EQ(b.BytesDone(), input.size());
}

TEST(Lzma2Blocks, MemoryBudgetCapsTheThreads) {
  TLzma2Settings s;
  s.Threads = 0;
  // With Threads 0, these assertions hold: a second argument of 1 gives one thread, and 256 gives
  // at least one.
  EXPECT_EQ(TLzma2Blocks::ThreadsFor(s, 1), 1);
  const int many = TLzma2Blocks::ThreadsFor(s, 256);
  EXPECT_GE(many, 1);
  // Encoder memory per thread plus slot memory for one more than the threads must fit within
  // MemoryBudget.
  EXPECT_LE(TLzma2Blocks::EncoderMemory(s) * many + TLzma2Blocks::SlotMemory(s) * (many + 1), s.MemoryBudget);
  s.Threads = 3;
  // An explicit thread count is still capped by what the budget allows.
  EXPECT_EQ(TLzma2Blocks::ThreadsFor(s, 64), std::min(3, many));
}

// In LZMA2's dictionary byte, even p stands for 2^(p/2+12) and odd p for 3·2^((p-1)/2+11): 1 MiB
// gives 16, 3 MiB gives 19, anything just above 1 MiB rounds up to 17, and 4096 gives 0.
TEST(Lzma2Blocks, DictionaryProperty) {
  EXPECT_EQ(Lzma2DictionaryProperty(1u << 20), 16);
  EXPECT_EQ(Lzma2DictionaryProperty(3u << 20), 19);
  EXPECT_EQ(Lzma2DictionaryProperty((1u << 20) + 1), 17);  // the next one up: 1.5 MiB
  EXPECT_EQ(Lzma2DictionaryProperty(4096), 0);
}

}  // namespace
