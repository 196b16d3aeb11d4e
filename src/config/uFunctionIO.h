// File helpers of the order thread and the log set-up: listing files by mask, and the file
// name part of the log files.
#pragma once

#include <string>
#include <vector>

// Appends the full path of every file directly inside Directory whose name matches Mask
// ("*", "?", case-insensitive; "*.*" matches every name), in name order (NameOrderLess), the
// same on every file system. Subdirectories are neither entered nor listed; List is not
// emptied first. An empty Directory text, or a directory that does not exist or cannot be
// read, raises EInOutError with the reason.
void ListFiles(std::vector<std::string>& List, const std::string& Directory, const std::string& Mask);

// Name order as NTFS keeps a folder: ordinal, ignoring letter case, comparing the names'
// UTF-16 code units upper-cased one by one ("a", "B" and "c" before "_", "z" before "č");
// names that differ in letter case only follow their bytes.
bool NameOrderLess(const std::string& A, const std::string& B);

// The file name without directory and extension, trimmed, with every character other than
// "-", "0"-"9", "A"-"Z", "_", "a"-"z" replaced by "_" (one per UTF-16 code unit, so the
// result is as long as the name); "Zentrik" when nothing is left.
std::string FileNameTag(const std::string& FileName);
