#include "config/uFunction.h"

#include <gtest/gtest.h>

#include "uTestSupport.h"

namespace {

struct TUrlCase {
  std::string Url;
  std::string Protocol, User, Password, Host, Port, Path, Query, Result;
};

TEST(ParseURL, SplitsEveryPart) {
  const TUrlCase cases[] = {
      {"https://jan:tajne@proxy.example.cz:8443", "https", "jan", "tajne", "proxy.example.cz", "8443", "/", "", "/"},
      {"proxy.example.cz", "http", "", "", "proxy.example.cz", "80", "/", "", "/"},
      {"ftp://[2001:db8::1]", "ftp", "", "", "2001:db8::1", "21", "/", "", "/"},
      {"http://[2001:db8::1]:3128/", "http", "", "", "2001:db8::1", "3128", "/", "", "/"},
      {"host/dir/page?a=1&b=2", "http", "", "", "host", "80", "/dir/page", "a=1&b=2", "/dir/page?a=1&b=2"},
      // The only "@" lies in the path: no user information.
      {"host/a@b", "http", "", "", "host", "80", "/a@b", "", "/a@b"},
      // An "@" before the first "/" is user information even with a later "/".
      {"jan@host:81/x", "http", "jan", "", "host", "81", "/x", "", "/x"},
      {"HtTpS://host", "HtTpS", "", "", "host", "443", "/", "", "/"},
      {"https://host:", "https", "", "", "host", "", "/", "", "/"},          // an explicit, empty port replaces 443
      {"socks5://host:abc", "socks5", "", "", "host", "abc", "/", "", "/"},  // nothing validated
      {"", "http", "", "", "localhost", "80", "/", "", "/"},
      {"jan:heslo@", "http", "jan", "heslo", "localhost", "80", "/", "", "/"},
      {"a:b:c@host", "http", "a", "b:c", "host", "80", "/", "", "/"},        // password keeps later ":"
      {"[::1", "http", "", "", "::1", "80", "/", "", "/"},                  // unclosed bracket
  };
  for (const auto& c : cases) {
    std::string protocol = "x", user = "x", password = "x", host = "x", port = "x", path = "x", query = "x";
    std::string result = ParseURL(c.Url, protocol, user, password, host, port, path, query);
    EXPECT_EQ(protocol, c.Protocol) << c.Url;
    EXPECT_EQ(user, c.User) << c.Url;
    EXPECT_EQ(password, c.Password) << c.Url;
    EXPECT_EQ(host, c.Host) << c.Url;
    EXPECT_EQ(port, c.Port) << c.Url;
    EXPECT_EQ(path, c.Path) << c.Url;
    EXPECT_EQ(query, c.Query) << c.Url;
    EXPECT_EQ(result, c.Result) << c.Url;
  }
}

TEST(StripTags, RemovesTagsAndEnds) {
  struct TCase {
    std::string Text, Result;
  };
  const TCase cases[] = {
      {"<b>Jan</b> Novák", "Jan Novák"},
      {"a>b<i>c", "a>bc"},              // a ">" before the first "<" stays
      {"<<b>>x", ">x"},                 // the search starts again from the beginning
      {"x<a<b>y", "xy"},                // from the first "<" through the first ">" behind it
      {"heslo<123", "heslo<123"},       // a "<" without ">" ends the search; nothing is lost
      {"<b>a</b><c", "a<c"},
      {"&lt;b&gt;", "&lt;b&gt;"},       // entities are not interpreted
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTags(c.Text), c.Result) << c.Text;
}

TEST(CreateEmptyFile, CreatesOrEmptiesAndReportsFailure) {
  TestSupport::TTempDir dir;
  std::string existing = dir.Write("zakazka.cfg.ok", "content from elsewhere");
  EXPECT_TRUE(CreateEmptyFile(existing));
  EXPECT_TRUE(TestSupport::Exists(existing));
  EXPECT_EQ(TestSupport::ReadText(existing), "");

  EXPECT_TRUE(CreateEmptyFile(dir / "new.ko"));
  EXPECT_TRUE(TestSupport::Exists(dir / "new.ko"));

  EXPECT_FALSE(CreateEmptyFile(dir / "missing/x.ok"));
  EXPECT_FALSE(CreateEmptyFile(dir.Path()));  // a directory cannot be opened for writing
}

}  // namespace
