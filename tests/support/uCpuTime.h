// Processor time of the calling thread: what a piece of work costs, whatever else the
// machine is doing at the time (a wall clock counts the other processes' turns too).
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace TestSupport {

inline int64_t ThreadCpuMicroseconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& F) { return (int64_t(F.dwHighDateTime) << 32) | F.dwLowDateTime; };
  return (ticks(kernel) + ticks(user)) / 10;  // 100 ns ticks
#else
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
#endif
}

}  // namespace TestSupport
