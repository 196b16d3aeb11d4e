// libFuzzer target for the letter service's answer reader.
#include "base/uStrings.h"
#include "letter/uKalvioAnswer.h"
#include "uFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string body = FuzzSupport::AsText(Data, Size);
  TKalvioAnswer answer;
  answer.KodObj = "K0";
  answer.KodRR = "R0";
  const bool positive = ParseKalvioAnswer(body, answer);
  // Whatever the answer holds, what it yields is text for the console and the logs.
  FUZZ_ASSERT(IsValidUtf8(answer.KodObj));
  FUZZ_ASSERT(IsValidUtf8(answer.KodRR));
  FUZZ_ASSERT(IsValidUtf8(answer.ErrorItem));
  if (positive) FUZZ_ASSERT(answer.ErrorItem.empty() && answer.CodeError == 0);
  // Reading twice gives the same.
  TKalvioAnswer second = answer;
  FUZZ_ASSERT(ParseKalvioAnswer(body, second) == positive);
  FUZZ_ASSERT(second.KodObj == answer.KodObj && second.KodRR == answer.KodRR && second.ErrorItem == answer.ErrorItem &&
              second.CodeError == answer.CodeError);
  return 0;
}
