// libFuzzer target for the rewrite of the package list: any bytes as the list's file, read as
// the installation reads it, every line rewritten into a move for the updater.
#include "base/uStrings.h"
#include "uFuzzSupport.h"
#include "upgrade/uUpgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes = FuzzSupport::AsText(Data, Size);
  const std::string dir = "/opt/zentrik/";
  for (const std::string& line : SplitLines(DecodeTextFile(bytes))) {
    const std::string move = TUpgrade::RewriteListLine(line, dir);
    if (!StartsWith(line, "apl ")) {
      FUZZ_ASSERT(move == line);  // only application lines are rewritten
      continue;
    }
    // A move: an installed path in the folder, then the staged file it is replaced with.
    FUZZ_ASSERT(StartsWith(move, dir));
    FUZZ_ASSERT(Contains(move, ";" + dir + "tmpu/"));
    FUZZ_ASSERT(TUpgrade::SplitField(move, 0, ";") == Trim(dir + Trim(TUpgrade::SplitField(line.substr(4), 1, ";"))));
  }
  return 0;
}
