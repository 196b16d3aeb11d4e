// Reading an upgrade package, a zip archive from outside: every entry must stay inside the
// folder it is unpacked into, the sizes the entries declare and the bytes actually unpacked
// are held to a limit (a zip may lie about its sizes), and a stop request ends the work
// within a second. Failures leave a reason for the log in Err; what was written stays for
// the caller to remove.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The most a package may hold unpacked, whatever the free space; the client's own package
// is a few MB.
inline constexpr int64_t PackageSizeCap = int64_t{512} << 20;

struct TUnpackRules {
  // The entries to unpack, by their names in the package; none given: every entry.
  std::function<bool(const std::string& Name)> Wanted;
  // The most that the entries may declare together, and the most that is unpacked.
  int64_t MaxBytes = PackageSizeCap;
  // Free space where the package is unpacked, held to the same way; -1 when unknown.
  int64_t FreeBytes = -1;
  // Heard between the entries and between the blocks of an entry's data.
  std::stop_token Stop;
};

// Looks at the first bytes of a file entry (at most InspectedHeadSize); false, with the
// reason in Err, refuses the package.
using TInspectHead = std::function<bool(const std::string& Name, std::string_view Head, std::string* Err)>;
inline constexpr size_t InspectedHeadSize = 4096;

// Names of the entries in archive order, after the checks ExtractPackage makes, each file's
// first bytes shown to Inspect (when given); nothing is written. Run first, it refuses a
// package before any of it is unpacked.
bool ListPackage(const std::string& ZipFileName, const TUnpackRules& Rules, std::vector<std::string>& Names,
                 const TInspectHead& Inspect, std::string* Err);
// The data of the entry Name into Bytes; refused when it holds more than MaxBytes.
bool ReadPackageEntry(const std::string& ZipFileName, const std::string& Name, int64_t MaxBytes, std::string& Bytes,
                      std::string* Err, std::stop_token Stop = {});
// Extracts the wanted entries, in archive order, below Path (sub-folders created, files
// replaced). An entry that would land outside Path fails the extraction, wanted or not.
bool ExtractPackage(const std::string& ZipFileName, const std::string& Path, const TUnpackRules& Rules,
                    std::string* Err);
