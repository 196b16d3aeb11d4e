// libFuzzer target for the version service's answer.
#include "base/uStrings.h"
#include "uFuzzSupport.h"
#include "upgrade/uUpgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string body = FuzzSupport::AsText(Data, Size);
  std::string version = "stale";
  const bool offered = TUpgrade::ParseVersionAnswer(body, version);
  if (!offered) FUZZ_ASSERT(version.empty());
  // The version is shown and sent back as a form field: valid text without blanks at its ends.
  FUZZ_ASSERT(IsValidUtf8(version));
  FUZZ_ASSERT(Trim(version) == version);
  FUZZ_ASSERT(offered == StartsWith(Trim(CodePointsToUtf8(Utf8ToCodePoints(body))), "Version"));
  return 0;
}
