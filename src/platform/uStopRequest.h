// Termination requests. SIGTERM (how `update` closes a running client), SIGINT and SIGHUP do
// not kill the process: they request a stop on the one process-wide stop source. Everything
// that waits takes a token of it (StopToken) and ends its wait within a second, so the run
// still ends with its last log record, its clean-up and exit status 0.
#pragma once

#include <stop_token>

namespace Platform {

// Blocks the signals in every thread created afterwards and watches them on a thread of its
// own. Call once, first thing in main, before any other thread exists.
void InstallStopRequestHandler();
// The process-wide stop: every worker and wait of a run is handed this token.
std::stop_token StopToken();
// Requests the process-wide stop; what the system's requests end in, and a test seam.
void RequestStop();
// The platform's part of InstallStopRequestHandler: starts whatever turns the system's
// requests into RequestStop(). Called once.
void InstallStopRequestSources();
// Sleeps, returning at once when Stop is requested; without the handler installed it
// sleeps through the replaceable clock (so that tests with a fake clock do not wait).
void SleepUnlessStopped(int Milliseconds, std::stop_token Stop);

}  // namespace Platform
