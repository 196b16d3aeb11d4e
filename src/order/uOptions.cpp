#include "order/uOptions.h"

#include <cstring>

#include "base/uErrors.h"
#include "config/uFunction.h"
#include "config/uFunctionIO.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "base/uStrings.h"

namespace {

// Order files written on Windows name their documents with "\"; here the separator is "/".
std::string LocalPath(const std::string& Value) {
  std::string r = Value;
  for (char& c : r)
    if (c == '\\') c = Platform::PathDelim;
  return r;
}

// User name and password are limited to 30 characters, as on the command line.
constexpr size_t CredentialLength = 30;

bool IsDigits(std::string_view Text) {
  return !Text.empty() && Text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name our logs are given: NAME_pid_PPPPPPPP.NN.TAG.log (NAME as FileNameTag makes it).
bool IsLogName(const std::string& Name) {
  const std::string lower = AsciiLower(Name);
  const size_t pid = lower.find("_pid_");
  if (pid == std::string::npos || pid == 0 || !EndsWith(lower, ".log")) return false;
  if (lower.find_first_not_of("-0123456789abcdefghijklmnopqrstuvwxyz_") < pid) return false;
  const std::string_view rest = std::string_view(lower).substr(pid + 5);  // PPPPPPPP.NN.TAG.log
  if (rest.size() < 9 || !IsDigits(rest.substr(0, 8)) || rest[8] != '.') return false;
  const size_t dot = rest.find('.', 9);
  return dot != std::string_view::npos && dot - 9 >= 2 && IsDigits(rest.substr(9, dot - 9)) &&
         rest.size() > dot + 1 + 4;  // a tag, then ".log"
}

// A volume name: NAME.7z.NNN.
bool IsVolumeName(const std::string& Name) {
  const std::string lower = AsciiLower(Name);
  const size_t p = lower.rfind(".7z.");
  return p != std::string::npos && lower.size() - (p + 4) >= 3 && IsDigits(std::string_view(lower).substr(p + 4));
}

// Control files of orders and result files of shipments.
bool IsOutcomeName(const std::string& Name) {
  const std::string lower = AsciiLower(Name);
  for (const char* end : {".ok", ".ko", ".ok.xml", ".ko.xml"})
    if (EndsWith(lower, end) && lower.size() > std::strlen(end)) return true;
  return false;
}

}  // namespace

TOptions::TOptions(const std::string& FileName)
    : fFileName(FileName.empty() ? Platform::ProgramDirectory() + "orvelcmd.cfg" : FileName) {}

void TOptions::Init(std::stop_token Stop) {
  if (!LoadConf(std::move(Stop)))
    fErrorState = 1;
  else if (!ParseConf())
    fErrorState = 2;
}

bool TOptions::LoadConf(std::stop_token Stop) {
  if (!Platform::FileExists(fFileName)) return false;
  // A file that cannot be read (a FIFO, a device, no permission) is one that cannot be
  // loaded, with its reason; so is one that is no text (a NUL never belongs to a text, but
  // every other byte of UTF-16, which needs its mark to be read as such).
  std::string bytes;
  if (!Platform::ReadFile(fFileName, bytes, &fErrorReason, std::move(Stop))) return false;
  const bool utf16 = StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF");
  if (!utf16 && bytes.find('\0') != std::string::npos) {
    fErrorReason = MsgOrderFileNotText;
    return false;
  }
  fConfList = SplitLines(DecodeTextFile(bytes));
  return true;
}

bool TOptions::ParseConf() {
  bool ok = true;
  for (const std::string& line : fConfList) {
    // The key is neither trimmed nor stripped: "soubor =" is another key.
    if (StrBefore(UnicodeLower(line), "=") != "soubor") continue;
    const std::string value = StrAfter(line, "=");
    const std::string path = LocalPath(value);
    int found = 0;
    std::string reason;
    if (Contains(path, "*")) {
      // A pattern whose folder cannot be listed fails its line with the reason.
      const std::string folder = Platform::ExtractFilePath(path);
      if (folder.empty()) {
        reason = MsgPatternWithoutFolder;
      } else {
        try {
          GetFilesAddr(fListFiles, found, folder, Platform::ExtractFileName(path));
        } catch (const EInOutError& E) {
          reason = E.what();
        }
      }
    } else if (IsOrderFile(path)) {
      // The order file holds the password: it never leaves as a document.
      reason = MsgDocumentIsOrderFile;
    } else if (Platform::FileExists(path)) {
      fListFiles.push_back(path);
      found = 1;
    }
    if (found == 0) {
      ok = false;
      fErrorStr = value;
      fErrorReason = reason;
      break;
    }
  }
  if (ok && fConfList.empty()) {
    ok = false;
    fErrorReason = MsgOrderFileEmpty;
  }
  return ok;
}

void TOptions::GetFilesAddr(std::vector<std::string>& List, int& Count, const std::string& Directory,
                            const std::string& Mask) {
  // Same listing, matching and order as ListFiles; an empty or missing directory raises.
  std::vector<std::string> found;
  ::ListFiles(found, Directory, Mask);
  for (const std::string& path : found) {
    if (!Platform::IsRegularFile(path) || IsOwnFile(path)) continue;
    List.push_back(path);
    ++Count;
  }
}

bool TOptions::IsOrderFile(const std::string& Path) const {
  return Platform::SamePath(Path, fFileName) || Platform::SameFile(Path, fFileName);
}

bool TOptions::IsOwnFile(const std::string& Path) const {
  const std::string name = Platform::ExtractFileName(Path);
  if (IsOrderFile(Path) || IsLogName(name) || IsOutcomeName(name)) return true;
  // Volumes of this or an earlier run, in the temporary folder.
  const std::string folder = Platform::ExtractFilePath(Path);
  return IsVolumeName(name) && !fSettings.Temp.empty() &&
         (Platform::SamePath(folder, fSettings.Temp) || Platform::SameFile(folder, fSettings.Temp));
}

std::string TOptions::GetConfValue(const std::string& Key) const {
  const std::string key = UnicodeLower(Key);
  for (const std::string& line : fConfList)
    if (UnicodeLower(StrBefore(line, "=")) == key) return StrAfter(line, "=");
  return "";
}

std::string TOptions::User() const {
  if (!fSettings.UserName.empty()) return fSettings.UserName;
  return Utf16Left(StripTags(Trim(GetConfValue("jmeno"))), CredentialLength);
}

std::string TOptions::Passwd() const {
  if (!fSettings.Password.empty()) return fSettings.Password;
  return Utf16Left(StripTags(Trim(GetConfValue("heslo"))), CredentialLength);
}

std::string TOptions::StandZak() const { return StripTags(Trim(GetConfValue("standzak"))); }
std::string TOptions::JobZak() const { return StripTags(Trim(GetConfValue("jobzak"))); }
std::string TOptions::Note() const { return StripTags(Trim(GetConfValue("poznamka"))); }
