// Reading the order service's XML answers to steps 1 to 3.
#pragma once

#include <string>
#include <string_view>

namespace HybridAnswer {

// The transfer hash from the answer of step 1, or empty. A refusal ("hodnota" not 0) puts its
// "popis" into ErrorItem when there is one; a reading failure puts its message there. Otherwise
// ErrorItem keeps what it held. The hash's length is the caller's to check.
std::string ReadHash(std::string_view Body, std::string& ErrorItem);

// True when the answer of step 2 or 3 reports success ("hodnota" 0) and carries "popis".
// On success KodObj gets "kodobjednavky" (empty when missing), stored before "popis" is read;
// on false ErrorItem gets the refusal's "popis" or the reading failure's message.
bool CheckAnswer(std::string_view Body, std::string& KodObj, std::string& ErrorItem);

// Why the answer of step 1 gave Hash, which is not a transfer hash of 40 characters, when
// ReadHash left no reason: a refusal without "popis", no "hash", a hash of another length.
std::string HashProblem(std::string_view Body, const std::string& Hash);

}  // namespace HybridAnswer
