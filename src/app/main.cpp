#include <string>
#include <vector>

#include "app/uEntry.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"

int main(int argc, char** argv) {
  Platform::InstallStopRequestHandler();
#ifdef _WIN32
  // Windows hands over one line, and the option parser reads it as it came.
  (void)argc;
  (void)argv;
  return ZentrikMainLine(Platform::ProcessCommandLine());
#else
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ZentrikMain(args);
#endif
}
