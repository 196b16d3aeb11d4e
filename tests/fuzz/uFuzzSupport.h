// Small helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/uPlatform.h"

namespace FuzzSupport {

// A breach of a property: abort, so that libFuzzer keeps the input as a crash.
#define FUZZ_ASSERT(Cond)                                                                   \
  do {                                                                                      \
    if (!(Cond)) {                                                                          \
      std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", #Cond, __FILE__, __LINE__); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// A folder of this process's own below the temporary folder, removed at a normal exit.
inline const std::filesystem::path& TempRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path p =
        std::filesystem::path(Platform::TempDirectory()) / ("zentrik-fuzz-" + std::to_string(Platform::ProcessId()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(TempRoot(), ec);
    });
    return p;
  }();
  return root;
}

inline std::string AsText(const uint8_t* Data, size_t Size) {
  return std::string(reinterpret_cast<const char*>(Data), Size);
}

}  // namespace FuzzSupport
