// The archive writer's packing alone: the given documents into one archive of 150 MiB volumes
// with the default settings, as an order packs them. Prints the wall time, the CPU time of the
// process (user and system), the archive's size and how busy the cores were on average, so
// that packing can be compared with `7z a -t7z -mx1` on the same files without the uploads.
//
//   u7zPack_bench OUTPUT_BASE FILE...      (the volumes OUTPUT_BASE.7z.NNN are left behind)
//
// ZENTRIK_PACK_BLOCK_MIB, ZENTRIK_PACK_MIN_BLOCK_MIB, ZENTRIK_PACK_LC, ZENTRIK_PACK_PB and
// ZENTRIK_PACK_THREADS override the block size, the smallest block near the end, the literal
// context and position bits, and the worker count.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/u7zWriter.h"
#include "platform/uPlatform.h"

namespace {

double Seconds(const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_BASE FILE...\n", argv[0]);
    return 2;
  }
  T7zSettings settings;
  if (const char* b = std::getenv("ZENTRIK_PACK_BLOCK_MIB")) settings.Lzma2.BlockSize = std::strtoul(b, nullptr, 10) << 20;
  if (const char* m = std::getenv("ZENTRIK_PACK_MIN_BLOCK_MIB"))
    settings.Lzma2.MinBlockSize = std::strtoul(m, nullptr, 10) << 20;
  if (const char* lc = std::getenv("ZENTRIK_PACK_LC")) settings.Lzma2.LiteralContextBits = std::atoi(lc);
  if (const char* pb = std::getenv("ZENTRIK_PACK_PB")) settings.Lzma2.PositionBits = std::atoi(pb);
  if (const char* t = std::getenv("ZENTRIK_PACK_THREADS")) settings.Lzma2.Threads = std::atoi(t);
  T7zWriter writer(argv[1], settings);
  int64_t input = 0;
  for (int i = 2; i < argc; ++i) {
    writer.Add(argv[i], Platform::ExtractFileName(argv[i]));
    input += Platform::FileSize(argv[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  const bool ok = writer.Finish();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "packing failed: %s\n", writer.ErrorText().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double user = Seconds(usage.ru_utime), sys = Seconds(usage.ru_stime);
  int64_t output = 0;
  for (const auto& v : writer.Volumes()) output += Platform::FileSize(v);
  std::printf("wall %.3f s  cpu %.3f s (user %.3f, sys %.3f)  cores busy %.2f  in %lld  out %lld (%.4f)  peak %.1f MiB\n",
              wall, user + sys, user, sys, (user + sys) / wall, static_cast<long long>(input),
              static_cast<long long>(output), static_cast<double>(output) / static_cast<double>(input),
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
