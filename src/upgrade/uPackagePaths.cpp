/*
 * Splits paths into steps on either separator and judges entry names by those steps. StaysBelow
 * combines the absolute, ".." and folder-itself tests, LinkStaysInside keeps a depth count, and
 * EntryKey with KeyIsOrIsBelow give one spelling for matching package entries with list names.
 */
#include "upgrade/uPackagePaths.h"

#include "base/uStrings.h"

std::vector<std::string> PathSteps(const std::string& Path) {
  std::vector<std::string> steps;
  std::string cur;
  for (char c : Path) {
    if (c == '/' || c == '\\') {
      steps.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last step is pushed even when empty: "a/" gives {"a", ""} and "" gives {""}. The vector is
  // never empty, which the pop_back in LinkStaysInside relies on.
  steps.push_back(cur);
  return steps;
}

bool HasDotDotStep(const std::string& Path) {
  for (const auto& s : PathSteps(Path))
    if (s == "..") return true;
  return false;
}

bool NamesFolderItself(const std::string& Path) {
  for (const auto& s : PathSteps(Path))
    if (!s.empty() && s != ".") return false;
  return true;
}

bool IsAbsoluteEntry(const std::string& Path) {
  if (Path.empty()) return false;
  if (Path[0] == '/' || Path[0] == '\\') return true;
  // Any second character ":" counts, so "C:x" and "a:b" are both taken as absolute.
  return Path.size() >= 2 && Path[1] == ':';
}

bool StaysBelow(const std::string& Rest) {
  return !IsAbsoluteEntry(Rest) && !HasDotDotStep(Rest) && !NamesFolderItself(Rest);
}

bool LinkStaysInside(const std::string& EntryPath, const std::string& Target) {
  if (Target.empty() || IsAbsoluteEntry(Target)) return false;
  std::vector<std::string> at = PathSteps(EntryPath);
  at.pop_back();  // the link's own name
  int depth = 0;
  for (const auto& s : at)
    if (!s.empty() && s != ".") ++depth;
  // For a link "a/b/l" to "../../x", depth starts at 2, falls to 0, then rises to 1: inside. With
  // "../../../x" it reaches -1 and fails.
  for (const auto& s : PathSteps(Target)) {
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::string EntryKey(const std::string& Name) {
  std::string key;
  for (const auto& s : PathSteps(Name)) {
    if (s.empty() || s == ".") continue;
    if (!key.empty()) key += '/';
    key += s;
  }
#ifdef _WIN32
  return UnicodeLower(key);
#else
  return key;
#endif
}

bool KeyIsOrIsBelow(const std::string& Key, const std::string& Wanted) {
  if (Wanted.empty()) return false;
  // Requiring "/" after the prefix keeps "ab" from counting as below "a".
  return Key == Wanted || (Key.size() > Wanted.size() && Key.compare(0, Wanted.size(), Wanted) == 0 &&
                           Key[Wanted.size()] == '/');
}
