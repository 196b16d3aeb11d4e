// libFuzzer target for the option parser: any bytes as a command line, then everything the
// parser can say about the result, then a second parse of its own write-back. The same bytes
// cut at NUL make an argument vector, read as Linux hands it over; with an option's head in
// front of each piece, that vector is also written as a Windows line by the argument rule,
// which must read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/uCommandLine.h"
#include "base/uStrings.h"
#include "../support/uWindowsQuoting.h"
#include "uFuzzSupport.h"

namespace {

bool HasValueFlag(const std::string& Flag) { return Flag.find_first_of(":=") != std::string::npos; }

// Properties that hold for every line; a breach is reported as a crash.
void Check(const TOptionParser& P, const std::string& Parsed) {
  std::vector<std::string> lines;
  P.Debug(lines);
  FUZZ_ASSERT(lines.size() == P.Count());
  const std::string back = P.Duplicate();
  FUZZ_ASSERT(back.empty() == (P.Count() == 0));
  FUZZ_ASSERT(IsValidUtf8(back));
  for (const TOption& o : P) {
    FUZZ_ASSERT(P.ContainsKey(AsciiLower(o.Name())));
    const std::vector<std::string> values = o.AsStringList();
    for (const std::string& v : values) FUZZ_ASSERT(!v.empty());  // empty values are never stored
    // Values come only from this parse; the flag may be that of a later occurrence.
    FUZZ_ASSERT(values.empty() || o.Given());
    FUZZ_ASSERT(values.empty() || HasValueFlag(o.Flag()) || Contains(Parsed, ":") || Contains(Parsed, "="));
    FUZZ_ASSERT(o.AsString() == (values.empty() ? std::string() : values.front()));
    (void)o.AsCommandLine();
  }
}

std::vector<std::string> SplitAtNul(const std::string& Data) {
  std::vector<std::string> parts(1);
  for (char c : Data) {
    if (c == '\0')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// Options whose value is the rest of their argument: every head ends in its value flag.
const char* const Heads[] = {"-p=", "-f=", "-f:", "-lf=", "/x=", "--u=", "-ln =", "- t="};

// Each piece behind a head, as a vector and as a Windows line quoted by the argument rule,
// must give the same table: the same options with the same switches, flags and values. A
// piece that is a list "(...)" may read on past its argument, so it is left out, and so is
// one that is empty once trimmed, whose option takes the next argument as its value.
void CheckWindowsQuoting(const std::vector<std::string>& Pieces) {
  std::vector<std::string> args;
  for (size_t i = 0; i < Pieces.size() && i < 8; ++i) {
    const std::string piece = CodePointsToUtf8(Utf8ToCodePoints(Pieces[i]));  // as the parser decodes it
    const std::string trimmed = Trim(piece);
    if (trimmed.empty() || trimmed[0] == '(') continue;
    args.push_back(Heads[i % std::size(Heads)] + piece);
  }
  if (args.empty()) return;

  TOptionParser fromVector;
  fromVector.ParseArguments(args);
  for (bool always : {false, true}) {
    // Unquoted, an argument is a piece of the line (no blank in it): only quoted ones compare.
    if (!always) {
      bool allQuoted = true;
      for (const auto& a : args) allQuoted = allQuoted && TestSupport::QuoteWindowsArgument(a)[0] == '"';
      if (!allQuoted) continue;
    }
    TOptionParser fromLine;
    fromLine.Parse(TestSupport::JoinWindowsArguments(args, always));
    FUZZ_ASSERT(fromLine.Count() == fromVector.Count());
    for (const TOption& o : fromVector) {
      TOption* other = nullptr;
      FUZZ_ASSERT(fromLine.TryGetValue(AsciiLower(o.Name()), other));
      FUZZ_ASSERT(other->Switch() == o.Switch());
      FUZZ_ASSERT(other->Flag() == o.Flag());
      FUZZ_ASSERT(other->AsStringList() == o.AsStringList());
    }
  }
  // No piece of a value becomes an option of its own: only the heads' names are in the table.
  for (const TOption& o : fromVector) {
    const std::string key = AsciiLower(o.Name());
    FUZZ_ASSERT(key == "p" || key == "f" || key == "lf" || key == "x" || key == "u" || key == "ln" || key == "t");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string line(reinterpret_cast<const char*>(Data), Size);
  TOptionParser p;
  p.Parse(line);
  Check(p, line);
  const size_t before = p.Count();
  const std::string back = p.Duplicate();
  p.Parse(back);
  Check(p, back);
  FUZZ_ASSERT(p.Count() >= before);  // a later parse never removes options

  const std::vector<std::string> pieces = SplitAtNul(line);
  TOptionParser v;
  v.ParseArguments(pieces);
  Check(v, line);
  CheckWindowsQuoting(pieces);
  return 0;
}
