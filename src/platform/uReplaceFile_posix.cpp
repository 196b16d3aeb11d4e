#include "platform/uReplaceFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/uPlatform.h"

namespace Platform {

namespace {

void SetErr(std::string* Err, int Code) {
  if (Err) *Err = ErrorText(Code);
}

// Sixteen hex digits from the kernel's random source: nobody can plant a link under the
// temporary name before we create it (and O_EXCL refuses one that is there anyway).
std::string RandomHex() {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r ^= static_cast<uint64_t>(::getpid()) << 32;
  static const char* const Digits = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, r >>= 4) s[static_cast<size_t>(i)] = Digits[r & 15];
  return s;
}

bool WriteAll(int Fd, const std::string& Bytes) {
  const char* p = Bytes.data();
  size_t left = Bytes.size();
  while (left > 0) {
    ssize_t n = ::write(Fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& Path, const std::string& Bytes, std::string* Err) {
  if (Path.empty() || Path.find('\0') != std::string::npos) {
    SetErr(Err, ENOENT);
    return false;
  }
  if (ExtractFileName(Path).empty()) {  // "dir/" names a directory
    SetErr(Err, EISDIR);
    return false;
  }
  const std::string dir = ExtractFilePath(Path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir + ".zentrik-" + RandomHex() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetErr(Err, errno);
    return false;
  }
  bool ok = WriteAll(fd, Bytes);
  int code = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  // rename() replaces a link at Path itself, not what it points to.
  if (ok && ::rename(temp.c_str(), Path.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetErr(Err, code);
  }
  return ok;
}

bool RemoveFile(const std::string& Path, std::string* Err) {
  if (Path.empty() || Path.find('\0') != std::string::npos) return true;
  if (::unlink(Path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  SetErr(Err, errno);
  return false;
}

}  // namespace Platform
