/*
 * Checks a package's programs against this machine: ForeignProgram classifies an entry's first
 * bytes, and UnrunnableMove classifies each staged file that would replace an installed
 * executable. Each returns a formatted reason, or an empty string when nothing is refused.
 */
#include "upgrade/uPackageCheck.h"

#include <filesystem>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uFsPath.h"
#include "platform/uExecutable.h"
#include "platform/uPlatform.h"

std::string ForeignProgram(const std::string& Name, std::string_view Head) {
  // Only a Foreign kind is refused here; a header that is no program at all passes.
  if (Platform::ClassifyProgramHeader(Head, Platform::ThisMachine()) != Platform::TProgramKind::Foreign) return "";
  return Format(MsgPackageForeignProgram, Name);
}

std::string UnrunnableMove(const std::vector<TMove>& Moves, const std::string& Dir) {
  namespace fs = std::filesystem;
  for (const auto& m : Moves) {
    if (m.Target.empty() || m.Source.empty()) continue;
    // A line passed on as it is may name paths relative to the folder the updater works in.
    auto inDir = [&](const std::string& P) { return Platform::FsPath(P).is_absolute() ? P : Dir + P; };
    std::string target = inDir(m.Target), source = inDir(m.Source);
    // Only moves onto a target marked executable whose source exists are checked, so a data file
    // replacing a data file is skipped.
    if (!Platform::IsMarkedExecutable(target) || !Platform::FileExists(source)) continue;
    auto kind = Platform::ClassifyProgramFile(source);
    // The first offending move ends the scan.
    if (kind == Platform::TProgramKind::Foreign) return Format(MsgPackageProgramByForeign, target, source);
    if (kind == Platform::TProgramKind::NotAProgram) return Format(MsgPackageProgramByData, target, source);
  }
  return std::string();
}
