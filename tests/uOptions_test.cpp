#include "order/uOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "uTestSupport.h"

namespace {

using TestSupport::TTempDir;
using namespace std::string_literals;

// Every case runs in a fresh folder holding the documents a.pdf, B.PDF, c.txt and
// sub/d.pdf; "{d}" in the order file stands for that folder.
class OrderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.pdf", "B.PDF", "c.txt", "sub/d.pdf"}) Dir.Write(name, "x");
  }
  std::string Expand(std::string Text) const {
    for (size_t p; (p = Text.find("{d}")) != std::string::npos;) Text.replace(p, 3, Dir.Path());
    return Text;
  }
  // Reads an order file with the given bytes; an empty Settings record unless given.
  std::unique_ptr<TOptions> Load(const std::string& Bytes, const TSettings& Settings = {}) {
    auto o = std::make_unique<TOptions>(Dir.Write("order.cfg", Expand(Bytes)));
    o->SetSettings(Settings);
    o->Init();
    return o;
  }
  std::vector<std::string> Names(const TOptions& O) const {
    // Paths relative to the folder, so that a wrong folder part shows as a mismatch; either
    // separator reads as "/" (Windows keeps "\\", Linux turns it into "/").
    auto slashes = [](std::string P) {
      std::replace(P.begin(), P.end(), '\\', '/');
      return P;
    };
    const std::string base = slashes(Dir.Path()) + "/";
    std::vector<std::string> r;
    for (const auto& p : O.ListFiles()) {
      const std::string q = slashes(p);
      r.push_back(q.rfind(base, 0) == 0 ? q.substr(base.size()) : "!" + p);
    }
    return r;
  }
  TTempDir Dir;
};

TEST_F(OrderFile, DocumentLinesAndTheirOutcomes) {
  struct Case {
    const char* What;
    std::string Bytes;
    int State;
    std::string ErrorStr;
    std::vector<std::string> Files;
  };
  const Case cases[] = {
      {"key in capitals counts", "SOUBOR={d}/a.pdf", 0, "", {"a.pdf"}},
      {"blank before = makes another key", "soubor ={d}/a.pdf\njmeno=x", 0, "", {}},
      {"value is not trimmed", "soubor= {d}/a.pdf", 2, " {d}/a.pdf", {}},
      {"mask lists the folder only, any letter case, in name order", "soubor={d}/*.pdf", 0, "", {"a.pdf", "B.PDF"}},
      {"mask matching nothing", "soubor={d}/*.doc", 2, "{d}/*.doc", {}},
      {"files before a failing line stay", "soubor={d}/a.pdf\r\nsoubor={d}/x.pdf\r\nsoubor={d}/c.txt", 2,
       "{d}/x.pdf", {"a.pdf"}},
      {"every line in order, a file twice", "soubor={d}/c.txt\nsoubor={d}/sub/d.pdf\nsoubor={d}/c.txt", 0, "",
       {"c.txt", "sub/d.pdf", "c.txt"}},
      {"backslash separators", "soubor={d}\\sub\\d.pdf", 0, "", {"sub/d.pdf"}},
      {"line without = is its own value", "soubor", 2, "soubor", {}},
      {"empty file", "", 2, "", {}},
      {"other lines only", "jmeno=x\nstandzak=1", 0, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto o = Load(c.Bytes);
    EXPECT_EQ(o->ErrorSate(), c.State);
    EXPECT_EQ(o->ErrorStr(), Expand(c.ErrorStr));
    EXPECT_EQ(Names(*o), c.Files);
  }
}

// Every failure says why: a file that is no text, a pattern that cannot be listed, a line
// that names the order file itself. Nothing is raised.
TEST_F(OrderFile, FailuresCarryTheirReason) {
  struct Case {
    const char* What;
    std::string Bytes;
    int State;
    std::string ErrorStr;
    std::string Reason;  // "{d}" stands for the folder
  };
  const Case cases[] = {
      // The system would read the name only up to the NUL: a.pdf must not be the document named.
      {"a NUL makes it no text", "soubor={d}/a.pdf\0.x"s, 1, "", MsgOrderFileNotText},
      {"UTF-16 without its mark", "s\0o\0u\0b\0o\0r\0=\0x\0"s, 1, "", MsgOrderFileNotText},
      {"binary", "%PDF-1.4\n\x00\x01\x02\xFF"s, 1, "", MsgOrderFileNotText},
      {"empty file", "", 2, "", MsgOrderFileEmpty},
      {"pattern without a folder", "soubor=*.pdf", 2, "*.pdf", MsgPatternWithoutFolder},
      {"pattern in a missing folder", "soubor={d}/nowhere/*.pdf", 2, "{d}/nowhere/*.pdf",
       Format(MsgFolderMissing, "{d}/nowhere/")},
      {"pattern whose folder is a file", "soubor={d}/a.pdf/*.pdf", 2, "{d}/a.pdf/*.pdf",
       Format(MsgFolderMissing, "{d}/a.pdf/")},
      {"the order file itself", "soubor={d}/a.pdf\nsoubor={d}/order.cfg", 2, "{d}/order.cfg", MsgDocumentIsOrderFile},
      {"the order file by another path", "soubor={d}/sub/../order.cfg", 2, "{d}/sub/../order.cfg",
       MsgDocumentIsOrderFile},
      {"a plain missing document says no more", "soubor={d}/x.pdf", 2, "{d}/x.pdf", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto o = Load(c.Bytes);
    EXPECT_EQ(o->ErrorSate(), c.State);
    EXPECT_EQ(o->ErrorStr(), Expand(c.ErrorStr));
    EXPECT_EQ(o->ErrorReason(), Expand(c.Reason));
  }

  TOptions missing(Dir / "none.cfg");
  missing.Init();
  EXPECT_EQ(missing.ErrorSate(), 1);
  EXPECT_TRUE(missing.ListFiles().empty());
  // A folder is no order file; nor is anything else that is not a regular file.
  TOptions folder(Dir / "sub");
  folder.Init();
  EXPECT_EQ(folder.ErrorSate(), 1);
}

// A pattern over the order's own folder picks the documents only: never the order file (it
// holds the password), our logs, control and result files, nor volumes in the temporary
// folder; no folder, and nothing that is not a regular file.
TEST_F(OrderFile, PatternsLeaveOurOwnFilesAlone) {
  for (const char* name : {"Zentrik_pid_00004711.00.APL.log", "Moje_log_pid_00000042.01.order.cfg.log",
                           "order.cfg.ok", "order.cfg.ko", "zasilka.xml.ok.xml", "zasilka.xml.KO.XML", "tmp/zakaz03070_1.7z.001",
                           "tmp/doc.pdf", "zakaz03070_1.7z.002", "pid_00004711.00.x.log", "x_pid_1.00.y.log"})
    Dir.Write(name, "x");
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((Dir / "fifo.pdf").c_str(), 0600), 0);  // never opened, never listed
#endif
  TSettings settings;
  settings.Temp = Dir / "tmp";
  struct Case {
    const char* What;
    std::string Line;
    std::vector<std::string> Files;
  };
  const Case cases[] = {
      {"the order's own folder", "soubor={d}/*",
       {"a.pdf", "B.PDF", "c.txt", "pid_00004711.00.x.log", "x_pid_1.00.y.log", "zakaz03070_1.7z.002"}},
      {"the temporary folder: volumes left out, documents kept", "soubor={d}/tmp/*.*", {"tmp/doc.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto o = Load(c.Line, settings);
    EXPECT_EQ(o->ErrorSate(), 0) << o->ErrorReason();
    EXPECT_EQ(Names(*o), c.Files);
  }
}

TEST_F(OrderFile, OrderValues) {
  const std::string forty = "abcdefghijabcdefghijabcdefghijabcdefghij";
  struct Case {
    const char* What;
    std::string Bytes;
    TSettings Settings;
    std::string User, Passwd, StandZak, JobZak, Note;
  };
  TSettings cmdLine;
  cmdLine.UserName = "cli";
  cmdLine.Password = "clipw";
  const Case cases[] = {
      {"first occurrence counts, keys in any case", "JMENO=prvni\njmeno=druhy\nHeslo=h1\nheslo=h2", {}, "prvni", "h1",
       "", "", ""},
      {"command line wins", "jmeno=soubor\nheslo=tajne", cmdLine, "cli", "clipw", "", "", ""},
      {"trimmed and without tags", "jmeno=  <b>Nov\xC3\xA1k</b>\t\nstandzak= <i>12</i> ", {}, "Nov\xC3\xA1k", "",
       "12", "", ""},
      {"user and password cut to 30 characters, the note kept",
       "jmeno=" + forty + "\nheslo=" + forty + "\npoznamka=" + forty + "\njobzak=" + forty, {},
       forty.substr(0, 30), forty.substr(0, 30), "", forty, forty},
      {"30 characters count Czech letters as one", "jmeno=" + std::string(15, 'a') + [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\xC5\xA1";
         return s;
       }(),
       {}, std::string(15, 'a') + [] {
         std::string s;
         for (int i = 0; i < 15; ++i) s += "\xC5\xA1";
         return s;
       }(),
       "", "", "", ""},
      {"blank before = is another key", "jmeno =x\npoznamka=a=b", {}, "", "", "", "", "a=b"},
      {"UTF-16 with a byte-order mark", "\xFF\xFEp\0o\0z\0n\0a\0m\0k\0a\0=\0\x0D\x01"s, {}, "", "", "", "", "\xC4\x8D"},
      {"Windows-1250 without a mark", "poznamka=P\xF8\xEDli\x9A", {}, "", "", "", "", "P\xC5\x99\xC3\xADli\xC5\xA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto o = Load(c.Bytes, c.Settings);
    EXPECT_EQ(o->User(), c.User);
    EXPECT_EQ(o->Passwd(), c.Passwd);
    EXPECT_EQ(o->StandZak(), c.StandZak);
    EXPECT_EQ(o->JobZak(), c.JobZak);
    EXPECT_EQ(o->Note(), c.Note);
  }
}

}  // namespace
