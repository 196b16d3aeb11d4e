// Outcome files on Windows: CREATE_NEW under a random name beside the target, then
// MoveFileExW over it, which replaces a symbolic link or junction entry itself.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/uReplaceFile.h"

#include <windows.h>

#include "platform/uPlatform.h"

#undef ReplaceFile

namespace Platform {

namespace {

// The system's reason for Code, as the platform layer words it.
void SetErr(std::string* Err, DWORD Code) {
  if (!Err) return;
  SetLastError(Code);
  *Err = LastErrorText();
}

std::string RandomHex() {
  static const char* const Digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 2; ++i) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = static_cast<unsigned int>(GetTickCount64() ^ GetCurrentProcessId());
    for (int k = 0; k < 8; ++k, r >>= 4) s += Digits[r & 15];
  }
  return s;
}

}  // namespace

bool ReplaceFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  if (Path.empty() || Path.find('\0') != std::string::npos) {
    SetErr(Err, ERROR_FILE_NOT_FOUND);
    return false;
  }
  if (ExtractFileName(Path).empty()) {  // "dir\" names a directory
    SetErr(Err, ERROR_ACCESS_DENIED);
    return false;
  }
  // A read-only file is the user's word that it stays: refused here as Windows' own move
  // refuses it (not every implementation of the call does).
  const DWORD attributes = GetFileAttributesW(Wide(Path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetErr(Err, ERROR_ACCESS_DENIED);
    return false;
  }
  const std::string dir = ExtractFilePath(Path);
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Wide(dir + ".zentrik-" + RandomHex() + ".tmp");
    // CREATE_NEW fails on any name that is there, a link included: nothing is followed.
    h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    SetErr(Err, code);
    return false;
  }
  bool ok = true;
  const char* p = Bytes.data();
  size_t left = Bytes.size();
  while (ok && left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), n = 0;
    if (!::WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
      ok = false;
      code = GetLastError();
    }
    p += n;
    left -= n;
  }
  if (!CloseHandle(h) && ok) {
    ok = false;
    code = GetLastError();
  }
  if (ok && !MoveFileExW(temp.c_str(), Wide(Path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    SetErr(Err, code);
  }
  return ok;
}

bool RemoveFile(const std::string& Path, std::string* Err) {
  if (Path.empty() || Path.find('\0') != std::string::npos) return true;
  const std::wstring w = Wide(Path);
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    SetErr(Err, code);
    return false;
  }
  // A folder (or a junction to one) is not removed: it is not ours to remove.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetErr(Err, ERROR_ACCESS_DENIED);
    return false;
  }
  if (::DeleteFileW(w.c_str())) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  SetErr(Err, code);
  return false;
}

}  // namespace Platform
