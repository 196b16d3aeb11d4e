// libFuzzer target for the order configuration reader: any bytes as an order file, read and
// checked as a transfer would, then every value the order hands on.
#include <filesystem>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "order/uOptions.h"
#include "platform/uPlatform.h"
#include "uFuzzSupport.h"

namespace {

// A current folder with a few documents, so that relative "soubor" lines and patterns can match.
const std::filesystem::path& Workspace() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = FuzzSupport::TempRoot() / "order";
    std::filesystem::create_directories(d / "docs");
    for (const char* name : {"a.pdf", "b.pdf", "docs/c.xml", "docs/d.PDF"}) Platform::WriteFile((d / name).string(), "x");
    std::filesystem::current_path(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string file = (Workspace() / "zakazka.cfg").string();
  const std::string bytes = FuzzSupport::AsText(Data, Size);
  Platform::WriteFile(file, bytes);
  TOptions options(file);
  options.Init();  // never raises: every failure is a state with its reason
  // The file is there: it fails to load only as no text.
  if (options.ErrorSate() == 1) FUZZ_ASSERT(options.ErrorReason() == MsgOrderFileNotText);
  FUZZ_ASSERT(options.ErrorSate() <= 2);
  // Only regular files are documents, never the order file with its password.
  for (const std::string& path : options.ListFiles()) {
    FUZZ_ASSERT(Platform::IsRegularFile(path));
    FUZZ_ASSERT(!Platform::SameFile(path, file));
  }
  // What reaches the form and the logs is text, and the credentials keep their limit.
  for (const std::string& v : {options.User(), options.Passwd(), options.StandZak(), options.JobZak(), options.Note()})
    FUZZ_ASSERT(IsValidUtf8(v));
  FUZZ_ASSERT(Utf16Length(options.User()) <= 30);
  FUZZ_ASSERT(Utf16Length(options.Passwd()) <= 30);
  return 0;
}
