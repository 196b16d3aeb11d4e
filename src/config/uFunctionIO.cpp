#include "config/uFunctionIO.h"

#include <algorithm>

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"

namespace {

// Upper case of one UTF-16 code unit for the letters the system's own table maps (Latin,
// Greek, Cyrillic): what NTFS compares when it keeps a folder's names in order.
char16_t UpperUnit(char16_t C) {
  if (C < 0x80) return (C >= u'a' && C <= u'z') ? static_cast<char16_t>(C - 32) : C;
  if (C == 0xB5) return 0x39C;
  if (C >= 0xE0 && C <= 0xFE && C != 0xF7) return static_cast<char16_t>(C - 32);
  if (C == 0xFF) return 0x178;
  if (C >= 0x100 && C <= 0x17F) {
    // Latin Extended-A: pairs upper (even) / lower (odd), shifted in 0x139-0x148 and 0x179-0x17E.
    if ((C >= 0x139 && C <= 0x148) || (C >= 0x179 && C <= 0x17E)) return (C % 2 == 0) ? static_cast<char16_t>(C - 1) : C;
    if (C == 0x131) return u'I';
    if (C == 0x17F) return u'S';
    if (C == 0x130 || C == 0x138 || C == 0x149) return C;
    return (C % 2 == 1) ? static_cast<char16_t>(C - 1) : C;
  }
  if (C >= 0x3B1 && C <= 0x3CB && C != 0x3C2) return static_cast<char16_t>(C - 32);
  if (C == 0x3C2) return 0x3A3;
  if (C >= 0x430 && C <= 0x44F) return static_cast<char16_t>(C - 32);
  if (C >= 0x450 && C <= 0x45F) return static_cast<char16_t>(C - 80);
  return C;
}

}  // namespace

bool NameOrderLess(const std::string& A, const std::string& B) {
  const std::u16string a = Utf8ToUtf16(A), b = Utf8ToUtf16(B);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return A < B;  // names that differ in letter case only (Linux): still one fixed order
}

void ListFiles(std::vector<std::string>& List, const std::string& Directory, const std::string& Mask) {
  if (Directory.empty()) throw EInOutError(MsgFolderNameEmpty);
  if (!Platform::DirectoryExists(Directory)) throw EInOutError(Format(MsgFolderMissing, Directory));
  std::vector<std::string> names;
  std::string err;
  if (!Platform::ListDirectory(Directory, names, true, &err)) throw EInOutError(Format(MsgFolderNotRead, Directory, err));
  // Folders list their names in an order of their own (hash order on ext4, creation order on
  // FAT): sorted, the same folder gives the same list on every machine.
  std::sort(names.begin(), names.end(), NameOrderLess);
  std::string base = Platform::IncludeTrailingPathDelimiter(Directory);
  for (const auto& name : names)
    if (MatchesMask(name, Mask)) List.push_back(base + name);
}

std::string FileNameTag(const std::string& FileName) {
  std::string name = Platform::ExtractFileName(FileName);
  std::string ext = Platform::ExtractFileExt(name);
  name = Trim(name.substr(0, name.size() - ext.size()));
  if (name.empty()) return "Zentrik";
  std::string out;
  for (char16_t c : Utf8ToUtf16(name)) {
    bool keep = c == u'-' || c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}
