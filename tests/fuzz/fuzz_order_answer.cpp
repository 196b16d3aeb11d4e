// libFuzzer target for the order service's answers: any bytes as the answer of step 1 and of
// steps 2 and 3.
#include "order/uHybridAnswer.h"
#include "uFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string body = FuzzSupport::AsText(Data, Size);
  const std::string before = "before";

  std::string error = before;
  const std::string hash = HybridAnswer::ReadHash(body, error);
  // A hash is only handed on from an accepted answer, which leaves the error text alone.
  if (!hash.empty()) FUZZ_ASSERT(error == before);
  std::string again = before;
  FUZZ_ASSERT(HybridAnswer::ReadHash(body, again) == hash && again == error);
  // An answer without a usable hash always gets a reason.
  if (hash.size() != 40) FUZZ_ASSERT(!HybridAnswer::HashProblem(body, hash).empty());

  std::string kod = "K0";
  error = before;
  const bool ok = HybridAnswer::CheckAnswer(body, kod, error);
  if (ok) FUZZ_ASSERT(error == before);
  if (!ok && kod != "K0") FUZZ_ASSERT(error != before);  // a failure after the order number says why
  return 0;
}
