/*
 * Three separate helpers: splitting a URL into its parts with defaults filled in, deleting
 * angle-bracket tags from text, and writing an empty file through the platform layer. ParseURL
 * resets every out-parameter first, so the same variables can be reused across calls.
 */
#include "config/uFunction.h"

#include "platform/uPlatform.h"
#include "base/uStrings.h"

std::string ParseURL(const std::string& Url, std::string& Protocol, std::string& User, std::string& Password,
                     std::string& Host, std::string& Port, std::string& Path, std::string& Query) {
  Protocol = "http";
  Port = "80";
  User.clear();
  Password.clear();
  Host.clear();
  Path.clear();
  Query.clear();

  std::string rest = Url;
  if (Contains(Url, "://")) {
    Protocol = StrBefore(Url, "://");
    rest = StrAfter(Url, "://");
  }
  std::string upper = AsciiUpper(Protocol);
  // The scheme's port, compared without ASCII case, stands until an explicit ":port" below
  // replaces it.
  if (upper == "HTTPS") Port = "443";
  if (upper == "FTP") Port = "21";

  // User information only when its "@" comes before the first "/" (or there is no "/").
  auto at = rest.find('@');
  auto slash = rest.find('/');
  // In "h/a@b" the slash comes first, so the "@" stays in the path and no user is read.
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    std::string userinfo = StrBefore(rest, "@");
    rest = StrAfter(rest, "@");
    if (Contains(userinfo, ":")) {
      User = StrBefore(userinfo, ":");
      Password = StrAfter(userinfo, ":");
    } else {
      User = userinfo;
    }
  }

  std::string hostport = rest;
  std::string tail;
  if (Contains(rest, "/")) {
    hostport = StrBefore(rest, "/");
    tail = StrAfter(rest, "/");
  }

  // "[::1]:8080" gives Host "::1" and Port "8080", so the colons inside brackets never split host
  // from port.
  if (StartsWith(hostport, "[")) {
    Host = StrBefore(hostport, "]").substr(1);
    std::string remainder = StrAfter(hostport, "]");
    if (StartsWith(remainder, ":")) Port = StrAfter(remainder, ":");
  } else if (Contains(hostport, ":")) {
    Host = StrBefore(hostport, ":");
    Port = StrAfter(hostport, ":");
  } else {
    Host = hostport;
  }

  if (Contains(tail, "?")) {
    Path = "/" + StrBefore(tail, "?");
    Query = StrAfter(tail, "?");
  } else {
    Path = "/" + tail;
  }
  if (Host.empty()) Host = "localhost";
  // Unlike Path, the result keeps the query: "h/x?y" returns "/x?y" while Path is "/x".
  return "/" + tail;
}

std::string StripTags(const std::string& Text) {
  std::string s = Text;
  while (true) {
    auto open = s.find('<');
    if (open == std::string::npos) break;
    auto close = s.find('>', open + 1);
    // A "<" with no ">" after it ends the stripping, so it and everything after it stay.
    if (close == std::string::npos) break;
    s.erase(open, close - open + 1);
  }
  return s;
}

bool CreateEmptyFile(const std::string& FileName) { return Platform::WriteFile(FileName, std::string()); }
