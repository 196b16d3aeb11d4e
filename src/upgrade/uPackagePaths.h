// Names inside an upgrade package and below the folders it is unpacked into: whether a name
// stays below its folder, and one spelling of a name for comparing entries with the list.
#pragma once

#include <string>
#include <vector>

// Steps of a path; both separators count, so a "..\" step is caught as well.
std::vector<std::string> PathSteps(const std::string& Path);
bool HasDotDotStep(const std::string& Path);
// "", "." or "./": the folder itself.
bool NamesFolderItself(const std::string& Path);
// "/x", "\x" or a drive form "C:..." from a package made elsewhere.
bool IsAbsoluteEntry(const std::string& Path);
// A name below a folder that stays below it and names something other than the folder itself.
bool StaysBelow(const std::string& Rest);
// Whether a symbolic link at EntryPath pointing at Target stays inside the folder the entry
// paths are relative to, taken step by step from the link's own folder.
bool LinkStaysInside(const std::string& EntryPath, const std::string& Target);
// The name's steps without empty and "." ones, joined by "/"; without case where the file
// system ignores it. Two names that reach the same file have the same key.
std::string EntryKey(const std::string& Name);
// Whether Key is Wanted itself or lies below it (a folder named in the list brings its files).
bool KeyIsOrIsBelow(const std::string& Key, const std::string& Wanted);
