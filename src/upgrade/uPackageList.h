// The package's list "update.list": what it installs where, rewritten into the moves the
// updater executes, and checked so that no move reaches outside the installation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The most a package's list may hold: at most 255 lines of two paths each, the updater's limit.
inline constexpr int64_t ListSizeCap = int64_t{1} << 20;

// One move of the updater: Source, a file in the staging folder, onto Target.
struct TMove {
  std::string Target;
  std::string Source;
};

// What a package installs, planned from its list before anything of it is unpacked.
struct TPackagePlan {
  std::vector<std::string> Lines;   // the rewritten list, as the updater reads it
  std::vector<TMove> Moves;         // every move, a new updater's included
  bool NewUpdater = false;          // the package brings the updater, named on the first line
  std::vector<std::string> Wanted;  // keys (EntryKey) of the entries the moves take
};

// The list's lines: a UTF-8 mark is dropped; a UTF-16 list is turned into UTF-8, the 8-bit
// text the updater reads; any other list keeps its bytes, so its 8-bit encoding stays.
std::vector<std::string> ListLines(const std::string& Bytes);
// The lines as they are saved: each one ended by CR LF.
std::string ListText(const std::vector<std::string>& Lines);
// One line as the updater reads it: "apl A;B" becomes Dir + B + ";" + Dir + "tmpu/" + A;
// any other line is returned unchanged.
std::string RewriteListLine(const std::string& Line, const std::string& Dir);
// Plans the installation into Dir from the list's bytes and the names of the package's
// entries. False, with the reason in Err, for a list that names nothing, or one that would
// move a file from outside the staging folder or to outside the installation folder.
bool PlanPackage(const std::string& ListBytes, const std::vector<std::string>& EntryNames, const std::string& Dir,
                 TPackagePlan& Plan, std::string* Err);
// Whether the plan takes the entry (or a folder above it).
bool PlanWants(const TPackagePlan& Plan, const std::string& EntryName);
