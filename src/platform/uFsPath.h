// std::filesystem paths from and to the UTF-8 path strings the code base passes around.
// std::filesystem reads a narrow std::string in the C locale on Windows (byte by byte), so a
// name with Czech letters would miss its file; through char8_t it is UTF-8 everywhere.
#pragma once

#include <filesystem>
#include <string>

namespace Platform {

inline std::filesystem::path FsPath(const std::string& Utf8) {
  return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& Path) {
  const std::u8string s = Path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace Platform
