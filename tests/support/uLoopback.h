// A listening TCP socket on a loopback address for the tests' own servers and proxies.
#pragma once

#include <string>

namespace TestSupport {

// Listens on Address at a port the system picks, which Port receives. Raises
// std::runtime_error when the socket cannot be made or bound.
int ListenOnLoopback(int& Port, int Backlog = 16, const std::string& Address = "127.0.0.1");

// The next connection to Listen, or -1 when none came within TimeoutMs: an accept loop asks
// its stop flag between calls.
int AcceptWithin(int Listen, int TimeoutMs);

// A loopback port where nothing listens: bound once by the system and released.
int ClosedPort();

}  // namespace TestSupport
