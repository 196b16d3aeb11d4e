// libFuzzer target for the package list: any bytes as "update.list" of a package holding a
// few files, planned as the installation plans it. A plan it accepts moves files only from
// below the staging folder to below the installation folder (never into the staging folder),
// and unpacks only entries below the staging folder.
#include "base/uStrings.h"
#include "uFuzzSupport.h"
#include "upgrade/uPackageList.h"
#include "upgrade/uPackagePaths.h"
#include "upgrade/uUpgrade.h"

namespace {

const std::string Dir = "/opt/zentrik/";
const std::string Staging = Dir + "tmpu/";

// Path relative to the installation folder, as the updater working there reads it.
std::string InDir(const std::string& Path) { return StartsWith(Path, "/") ? Path : Dir + Path; }

void CheckRewrite(const std::string& Line) {
  const std::string move = RewriteListLine(Line, Dir);
  if (!StartsWith(Line, "apl ")) {
    FUZZ_ASSERT(move == Line);  // only application lines are rewritten
    return;
  }
  // A move: an installed path in the folder, then the staged file it is replaced with.
  FUZZ_ASSERT(StartsWith(move, Dir));
  FUZZ_ASSERT(Contains(move, ";" + Staging));
  FUZZ_ASSERT(TUpgrade::SplitField(move, 0, ";") == Trim(Dir + Trim(TUpgrade::SplitField(Line.substr(4), 1, ";"))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes = FuzzSupport::AsText(Data, Size);
  const std::vector<std::string> lines = ListLines(bytes);
  for (const std::string& line : lines) CheckRewrite(line);

  TPackagePlan plan;
  std::string err;
  if (!PlanPackage(bytes, {"update.list", "update", "zentrik", "lib/x.so"}, Dir, plan, &err)) {
    FUZZ_ASSERT(!err.empty());
    return 0;
  }
  FUZZ_ASSERT(plan.Lines.size() + (plan.NewUpdater ? 1 : 0) == lines.size());
  for (const auto& m : plan.Moves) {
    if (m.Target.empty() || m.Source.empty()) continue;
    const std::string target = InDir(m.Target), source = InDir(m.Source);
    FUZZ_ASSERT(StartsWith(target, Dir) && StaysBelow(target.substr(Dir.size())));
    FUZZ_ASSERT(AsciiLower(PathSteps(EntryKey(target.substr(Dir.size())))[0]) != "tmpu");
    FUZZ_ASSERT(StartsWith(source, Staging) && StaysBelow(source.substr(Staging.size())));
  }
  for (const auto& key : plan.Wanted) FUZZ_ASSERT(StaysBelow(key));
  return 0;
}
