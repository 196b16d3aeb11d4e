// The entry routine of zentrik: start-up, settings from the command line, the application
// log, argument checks, the command run, and the closing steps. Returns the exit status (0).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "logging/uLog.h"
#include "config/uSettings.h"

// The command runs the entry routine hands over to; tests put their own in to see what
// reaches them.
struct TCommandRuns {
  std::function<void(const TSettings&, TLogWriter&)> Upgrade;
  std::function<void(const TSettings&, TLogWriter&, const std::vector<std::string>&)> Transfers;
};

// Args: the argument vector after the program path, each argument read exactly (Linux).
int ZentrikMain(const std::vector<std::string>& Args, const TCommandRuns& Runs = {});

// The same over the process's whole command line, program path included (Windows).
int ZentrikMainLine(const std::string& CommandLine, const TCommandRuns& Runs = {});
