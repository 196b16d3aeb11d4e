// Outcome files (control files, stored answers): written whole under a new, unguessable name
// beside the target and renamed over it, so that a link planted at the target is replaced,
// never followed, and a reader never sees half a file.
#pragma once

#include <string>

#ifdef _WIN32
// windows.h maps this name to its own A/W function; below it names ours.
#undef ReplaceFile
#endif

namespace Platform {

// Writes Bytes as the file Path (created with mode 0644 less the umask). A symbolic link at
// Path is replaced by the new file; its target is left alone. False with the system's reason
// in Err (a directory at Path, a folder that cannot be written); no temporary file is left.
bool ReplaceFile(const std::string& Path, const std::string& Bytes, std::string* Err = nullptr);

// Removes the file or link at Path. True when nothing is there afterwards, also when nothing
// was; false with the system's reason otherwise (a directory at Path).
bool RemoveFile(const std::string& Path, std::string* Err = nullptr);

#ifdef _WIN32
// In a unit that includes windows.h after this header, Platform::ReplaceFile reads
// Platform::ReplaceFileA (or W): the same function under those names.
inline bool ReplaceFileA(const std::string& Path, const std::string& Bytes, std::string* Err = nullptr) {
  return ReplaceFile(Path, Bytes, Err);
}
inline bool ReplaceFileW(const std::string& Path, const std::string& Bytes, std::string* Err = nullptr) {
  return ReplaceFile(Path, Bytes, Err);
}
#endif

}  // namespace Platform
