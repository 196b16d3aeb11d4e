// libFuzzer target for the masking helpers of the diagnostic records: any bytes as an address,
// a header value and a body. Besides running them over anything, it checks that a secret set
// after the input never shows, whatever text came before it.
#include "base/uStrings.h"
#include "http/uHttpDiagnostics.h"
#include "uFuzzSupport.h"

using namespace HttpDiagnostics;

namespace {

const std::string Secret = "Zq7SecretValue";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string text = FuzzSupport::AsText(Data, Size);
  const bool hasSecret = Contains(text, Secret);

  const std::string url = MaskUrl(text);
  if (!hasSecret) {
    const std::string withKey = text + (Contains(text, "?") ? "&" : "?") + "password=" + Secret;
    FUZZ_ASSERT(!Contains(MaskUrl(withKey), Secret));
  }
  // A text without a query and without credentials ("user:password@") is shown as it is.
  if (!Contains(text, "?") && !Contains(text, "@")) FUZZ_ASSERT(url == text);

  const std::string masked = MaskSecrets(text);
  // Quotes in the input may open a string that swallows what follows; without them the JSON
  // member and the bearer line that follow are recognised and masked.
  if (!hasSecret && text.find_first_of("\"\\") == std::string::npos) {
    FUZZ_ASSERT(!Contains(MaskSecrets(text + "{\"password\":\"" + Secret + "\"}"), Secret));
    FUZZ_ASSERT(!Contains(MaskSecrets(text + "\nAuthorization: Bearer " + Secret), Secret));
  }

  for (const char* type : {"application/json", "text/plain; charset=utf-8", "image/png"}) {
    const std::string body = DescribeBody(&text, type);
    FUZZ_ASSERT(IsValidUtf8(body));
    FUZZ_ASSERT(Utf16Length(body) <= BodyLimit + TruncatedMarker.size() || !IsTextContent(type));
  }
  FUZZ_ASSERT(DescribeBody(nullptr, "application/json").empty());
  (void)masked;
  return 0;
}
