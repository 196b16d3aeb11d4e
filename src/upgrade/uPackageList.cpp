#include "upgrade/uPackageList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uFsPath.h"
#include "platform/uPlatform.h"
#include "upgrade/uPackagePaths.h"
#include "upgrade/uUpgrade.h"

namespace {

const std::string StagingName = "tmpu";
const std::string UpdaterName = std::string("update") + Platform::ExeSuffix;

bool Fail(std::string* Err, const std::string& Text) {
  if (Err) *Err = Text;
  return false;
}

// A name that is a whole path step: bounded by the line's ends, separators, blanks or ";".
bool IsNameBoundary(char C) {
  return C == '/' || C == '\\' || C == ';' || static_cast<unsigned char>(C) <= 32;
}

// True when Line names the updater's file as a whole name ("update", ".../update", "update;x"),
// so that "update.list" or "myupdate" never count.
bool NamesUpdater(const std::string& Line) {
  for (size_t p = Line.find(UpdaterName); p != std::string::npos; p = Line.find(UpdaterName, p + 1)) {
    size_t end = p + UpdaterName.size();
    bool startOk = p == 0 || IsNameBoundary(Line[p - 1]);
    bool endOk = end == Line.size() || IsNameBoundary(Line[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

// Path relative to Root: the rest of Path when it begins with Root, Path itself when it is
// relative (the updater works in the installation folder); false for any other path.
bool RestBelow(const std::string& Path, const std::string& Root, const std::string& Dir, std::string& Rest) {
  std::string p = Platform::FsPath(Path).is_absolute() ? Path : Dir + Path;
  if (p.compare(0, Root.size(), Root) != 0) return false;
  Rest = p.substr(Root.size());
  return true;
}

bool SameNameIgnoringCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i]))) return false;
  return true;
}

// The name below the staging folder that a move takes its file from; false when the move
// takes it from anywhere else.
bool SourceBelowStaging(const TMove& Move, const std::string& Dir, std::string& Rest) {
  return RestBelow(Move.Source, Dir + StagingName, Dir, Rest) && !Rest.empty() &&
         std::string_view(Platform::PathDelims).find(Rest[0]) != std::string_view::npos && StaysBelow(Rest.erase(0, 1));
}

bool TargetInInstallation(const TMove& Move, const std::string& Dir) {
  std::string rest;
  if (!RestBelow(Move.Target, Dir, Dir, rest) || !StaysBelow(rest)) return false;
  // Steps as the file system takes them: "./tmpu/x" is in the staging folder as well, which
  // the updater empties; the name is compared without case for the systems that ignore it.
  for (const auto& s : PathSteps(rest))
    if (!s.empty() && s != ".") return !SameNameIgnoringCase(s, StagingName);
  return false;
}

// The first move that takes a file from outside the staging folder or puts one outside the
// installation folder, as a reason; empty when every move stays where it belongs. The
// updater would move such a file and then delete the source path. Lines without both fields
// move nothing (the updater refuses them).
std::string EscapingMove(const std::vector<TMove>& Moves, const std::string& Dir) {
  for (const auto& m : Moves) {
    if (m.Target.empty() || m.Source.empty()) continue;
    if (!TargetInInstallation(m, Dir)) return Format(MsgPackageMoveTargetOutside, m.Target, Dir);
    std::string rest;
    if (!SourceBelowStaging(m, Dir, rest)) return Format(MsgPackageMoveSourceOutside, m.Source, Dir + StagingName);
  }
  return std::string();
}

bool HoldsEntry(const std::vector<std::string>& EntryNames, const std::string& Name) {
  const std::string key = EntryKey(Name);
  return std::any_of(EntryNames.begin(), EntryNames.end(), [&](const std::string& N) { return EntryKey(N) == key; });
}

}  // namespace

std::vector<std::string> ListLines(const std::string& Bytes) {
  std::string bytes = Bytes;
  bool utf16 = bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF &&
                                      static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                                     (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                                      static_cast<unsigned char>(bytes[1]) == 0xFF));
  if (utf16)
    bytes = DecodeTextFile(bytes);
  else if (StartsWith(bytes, "\xEF\xBB\xBF"))
    bytes.erase(0, 3);
  return SplitLines(bytes);
}

std::string ListText(const std::vector<std::string>& Lines) {
  std::string text;
  for (const auto& l : Lines) text += l + "\r\n";
  return text;
}

std::string RewriteListLine(const std::string& Line, const std::string& Dir) {
  size_t blank = Line.find(' ');
  if (blank == std::string::npos || Line.compare(0, blank, "apl") != 0) return Line;
  std::string rest = Line.substr(blank + 1);
  std::string packaged = Trim(TUpgrade::SplitField(rest, 0, ";"));
  std::string installed = Trim(TUpgrade::SplitField(rest, 1, ";"));
  return Trim(Dir + installed + ";" + Dir + StagingName + Platform::PathDelim + packaged);
}

bool PlanPackage(const std::string& ListBytes, const std::vector<std::string>& EntryNames, const std::string& Dir,
                 TPackagePlan& Plan, std::string* Err) {
  Plan = TPackagePlan();
  std::vector<std::string> lines = ListLines(ListBytes);
  if (std::all_of(lines.begin(), lines.end(), [](const std::string& L) { return Trim(L).empty(); }))
    return Fail(Err, MsgPackageListEmpty);
  // The updater line goes when the package brings the updater: the client installs it itself.
  Plan.NewUpdater = NamesUpdater(lines[0]) && HoldsEntry(EntryNames, UpdaterName);
  if (Plan.NewUpdater) {
    Plan.Moves.push_back({Dir + UpdaterName, Dir + StagingName + Platform::PathDelim + UpdaterName});
    lines.erase(lines.begin());
  }
  for (auto& line : lines) {
    line = RewriteListLine(line, Dir);
    Plan.Moves.push_back({TUpgrade::SplitField(line, 0, ";"), TUpgrade::SplitField(line, 1, ";")});
  }
  if (std::string bad = EscapingMove(Plan.Moves, Dir); !bad.empty()) return Fail(Err, bad);
  for (const auto& m : Plan.Moves) {
    std::string rest;
    if (!m.Target.empty() && !m.Source.empty() && SourceBelowStaging(m, Dir, rest)) Plan.Wanted.push_back(EntryKey(rest));
  }
  Plan.Lines = std::move(lines);
  return true;
}

bool PlanWants(const TPackagePlan& Plan, const std::string& EntryName) {
  const std::string key = EntryKey(EntryName);
  return std::any_of(Plan.Wanted.begin(), Plan.Wanted.end(),
                     [&](const std::string& W) { return KeyIsOrIsBelow(key, W); });
}
