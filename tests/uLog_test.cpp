/*
 * Checks the logging module end to end: the two layouts that turn a TLogRecord into a line, the
 * escaping of control characters, and TLogWriter, which renders each record, appends it to a file
 * named from a pattern and rotates files by size. Records come from Record and At, so time, level,
 * tag and thread id are fixed. Writer tests that compare whole lines install TFixedClock through
 * Platform::SetClock, and the fixture clears it again. Each writer test works in its own temporary
 * directory, and the Bare renderer keeps byte counts exact where rotation is checked.
 */
#include "logging/uLog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "logging/ZentrikLogRenderer.h"
#include "uTestSupport.h"

namespace {

using TestSupport::Lines;
using TestSupport::ReadText;

// LogLineEnd as a std::string, so it can be joined with + when building expected file contents and
// byte sizes.
const std::string LE(LogLineEnd);

// Sets the seven parts in the order year, month, day, hour, minute, second, millisecond with no
// range check, so At(987, ...) can show the zero-padding of a short year.
Platform::TDateTime At(int Y, int Mo, int D, int H, int Mi, int S, int Ms) {
  Platform::TDateTime t;
  t.Year = Y;
  t.Month = Mo;
  t.Day = D;
  t.Hour = H;
  t.Minute = Mi;
  t.Second = S;
  t.Millisecond = Ms;
  return t;
}

// The default time equals what TFixedClock returns, so rendered records and lines written through
// a writer share one timestamp.
TLogRecord Record(TLogLevel Level, const std::string& Message, const std::string& Tag, int Tid,
                  Platform::TDateTime Time = At(2026, 3, 26, 8, 15, 42, 123)) {
  TLogRecord r;
  r.Level = Level;
  r.Message = Message;
  r.Tag = Tag;
  r.ThreadId = Tid;
  r.Time = Time;
  return r;
}

// Pairs a record with the exact line expected from it, without the line end.
struct TLayoutCase {
  TLogRecord Item;
  std::string Line;
};

// Date with a colon before the milliseconds, the thread id right-aligned in eight columns, the
// level padded to seven, then message and tag; for 4711 that is four spaces plus four digits
// inside [TID ...].
TEST(LogLayout, DefaultLayout) {
  const TLayoutCase cases[] = {
      {Record(TLogLevel::llInfo, "Start aplikace", "APL", 4711), "2026-03-26 08:15:42:123 [TID     4711][INFO   ] Start aplikace [APL]"},
      {Record(TLogLevel::llDebug, "d", "APL", 1), "2026-03-26 08:15:42:123 [TID        1][DEBUG  ] d [APL]"},
      {Record(TLogLevel::llWarning, "w", "APL", 1), "2026-03-26 08:15:42:123 [TID        1][WARNING] w [APL]"},
      {Record(TLogLevel::llError, "e", "APL", 1), "2026-03-26 08:15:42:123 [TID        1][ERROR  ] e [APL]"},
      {Record(TLogLevel::llFatal, "f", "APL", 1), "2026-03-26 08:15:42:123 [TID        1][FATAL  ] f [APL]"},
      // A thread id wider than eight digits is never cut; every time part is zero-padded.
      {Record(TLogLevel::llInfo, "x", "T", 123456789, At(987, 1, 2, 3, 4, 5, 6)), "0987-01-02 03:04:05:006 [TID 123456789][INFO   ] x [T]"},
      // An empty message still has its two blanks.
      {Record(TLogLevel::llInfo, "", "APL", 42), "2026-03-26 08:15:42:123 [TID       42][INFO   ]  [APL]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultLogRender(c.Item), c.Line);
}

// Dot before the milliseconds, no thread id, level padded to eight and the message right after the
// bracket; llWarning prints WARN and llFatal prints UNKNOWN.
TEST(LogLayout, TransferLayout) {
  const TLayoutCase cases[] = {
      {Record(TLogLevel::llInfo, "[000] Start vlákna zakazka1.cfg", "zakazka1.cfg", 1),
       "2026-03-26 08:15:42.123 [INFO    ][000] Start vlákna zakazka1.cfg [zakazka1.cfg]"},
      {Record(TLogLevel::llDebug, "m", "t", 1), "2026-03-26 08:15:42.123 [DEBUG   ]m [t]"},
      {Record(TLogLevel::llWarning, "m", "t", 1), "2026-03-26 08:15:42.123 [WARN    ]m [t]"},
      {Record(TLogLevel::llError, "m", "t", 1), "2026-03-26 08:15:42.123 [ERROR   ]m [t]"},
      {Record(TLogLevel::llFatal, "m", "t", 1), "2026-03-26 08:15:42.123 [UNKNOWN ]m [t]"},
      {Record(TLogLevel::llInfo, "m", "t", 1, At(2026, 1, 2, 3, 4, 5, 6)), "2026-01-02 03:04:05.006 [INFO    ]m [t]"},
  };
  for (const auto& c : cases) EXPECT_EQ(TZentrikLogRenderer::RenderLogItem(c.Item), c.Line);
  // A value outside the enum is named UNKNOWN, the same name the transfer layout shows for
  // llFatal.
  EXPECT_EQ(LogLevelName(static_cast<TLogLevel>(99)), "UNKNOWN");
}

// Returns the same instant on every call, so lines written through a writer can be compared whole.
class TFixedClock : public Platform::TClock {
 public:
  Platform::TDateTime Now() override { return At(2026, 3, 26, 8, 15, 42, 123); }
};

// Writes through a writer into a fresh directory; the system clock is restored afterwards.
class LogWriter : public ::testing::Test {
 protected:
  // TearDown runs even after a failed assertion, so a clock set by one test never reaches the
  // next.
  void TearDown() override { Platform::SetClock(nullptr); }

  // The pattern's placeholders, as the naming test shows, become the process id padded to eight
  // digits, the file number padded to two and the tag; SubDir may name several levels.
  TLogWriterConfig Config(const std::string& SubDir = "logs") const {
    TLogWriterConfig c;
    c.Directory = fDir / SubDir;
    c.FileNamePattern = "Zentrik_pid_{pid}.{number}.{tag}.log";
    return c;
  }

  // Renders the message alone, so sizes are easy to control.
  static std::string Bare(const TLogRecord& Item) { return Item.Message; }

  // Builds the {pid} part the writer is expected to produce, e.g. 1234 gives "00001234".
  std::string PidText() const {
    std::string s = std::to_string(Platform::ProcessId());
    return std::string(8 - s.size(), '0') + s;
  }

  TestSupport::TTempDir fDir;
};

TEST_F(LogWriter, NamesFilesByTagPidAndNumberAndCreatesParents) {
  Platform::SetClock(std::make_shared<TFixedClock>());
  TLogWriterConfig c = Config("a/b/c");
  TLogWriter log(c);
  log.Info("Start aplikace", "APL");
  log.Info("[000] x", "zakazka1.cfg");

  // FileNameFor returns the directory, a delimiter and the name, so the expected folder ends with
  // PathDelim.
  const std::string folder = fDir / "a/b/c" + Platform::PathDelim;
  std::string apl = folder + "Zentrik_pid_" + PidText() + ".00.APL.log";
  EXPECT_EQ(log.FileNameFor("APL"), apl);
  EXPECT_EQ(log.FileNameFor("APL", 7), folder + "Zentrik_pid_" + PidText() + ".07.APL.log");
  // The default layout pads the thread id with spaces to eight columns; the size check keeps the
  // padding count from going negative when the id is wider.
  std::string tid = std::to_string(Platform::ThreadId());
  // Read while the writer is still open: every line is in the file at once.
  EXPECT_EQ(ReadText(apl), "2026-03-26 08:15:42:123 [TID " + std::string(tid.size() < 8 ? 8 - tid.size() : 0, ' ') + tid +
                               "][INFO   ] Start aplikace [APL]" + LE);
  // The second tag gets its own file holding only its own record.
  EXPECT_EQ(Lines(ReadText(log.FileNameFor("zakazka1.cfg"))).size(), 1u);
}

TEST_F(LogWriter, LowestLevelDropsRecordsBelowIt) {
  struct TCase {
    TLogLevel MinLevel;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {TLogLevel::llDebug, {"d", "i", "w", "e", "f"}},
      {TLogLevel::llInfo, {"i", "w", "e", "f"}},
      {TLogLevel::llError, {"e", "f"}},
  };
  // Each case writes into its own subdirectory, so lines from an earlier case are not counted
  // again.
  int n = 0;
  for (const auto& tc : cases) {
    TLogWriterConfig c = Config("lvl" + std::to_string(n++));
    c.MinLevel = tc.MinLevel;
    // With Bare each line is just the message, so the expected lists name the levels that passed
    // the filter.
    c.Renderer = Bare;
    TLogWriter log(c);
    log.Debug("d", "APL");
    log.Info("i", "APL");
    log.Warn("w", "APL");
    log.Error("e", "APL");
    log.Fatal("f", "APL");
    EXPECT_EQ(Lines(ReadText(log.FileNameFor("APL"))), tc.Expected);
  }
}

TEST_F(LogWriter, ContinuesAnExistingFile) {
  TLogWriterConfig c = Config();
  c.Renderer = Bare;
  {
    // The inner scope closes the first writer before the second opens the same file; the second
    // appends rather than truncating.
    TLogWriter first(c);
    first.Info("one", "APL");
  }
  TLogWriter second(c);
  second.Info("two", "APL");
  EXPECT_EQ(ReadText(second.FileNameFor("APL")), "one" + LE + "two" + LE);
}

// Windows tools expect CR LF in a text file, as the console writes it there.
TEST_F(LogWriter, LinesEndAsThePlatformsTextFilesDo) {
#ifdef _WIN32
  // Spelled out per platform instead of taken from LE, so this test checks LogLineEnd itself.
  const std::string end = "\r\n";
#else
  const std::string end = "\n";
#endif
  Platform::SetClock(std::make_shared<TFixedClock>());
  TLogWriterConfig application = Config("apl");
  application.MinLevel = TLogLevel::llDebug;
  TLogWriterConfig transfer = Config("transfer");
  transfer.Renderer = TZentrikLogRenderer::RenderLogItem;
  // Two writers at once, in separate directories, one per layout.
  TLogWriter apl(application), item(transfer);
  apl.Info("Start aplikace", "APL");
  apl.Debug("Konec", "APL");
  item.Info("[000] Start vlákna z.cfg", "z.cfg");
  item.Error("Body:", "z.cfg");
  const std::string tid = std::to_string(Platform::ThreadId());
  const std::string prefix = "2026-03-26 08:15:42:123 [TID " + std::string(tid.size() < 8 ? 8 - tid.size() : 0, ' ') + tid;
  EXPECT_EQ(ReadText(apl.FileNameFor("APL")),
            prefix + "][INFO   ] Start aplikace [APL]" + end + prefix + "][DEBUG  ] Konec [APL]" + end);
  EXPECT_EQ(ReadText(item.FileNameFor("z.cfg")), "2026-03-26 08:15:42.123 [INFO    ][000] Start vlákna z.cfg [z.cfg]" +
                                                     end + "2026-03-26 08:15:42.123 [ERROR   ]Body: [z.cfg]" + end);
}

// A value that holds a line break, or anything else a reader could take for one, never
// starts a line of its own: whoever made the text, the writer escapes it.
TEST(LogText, ControlCharactersAreEscapedVisibly) {
  struct {
    const char* Name;
    std::string In, Out;
  } cases[] = {
      {"plain text", "Start vlákna zakázka.cfg", "Start vlákna zakázka.cfg"},
      {"empty", "", ""},
      {"LF, CR, TAB", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"CR LF", "a\r\nb", "a\\r\\nb"},
      {"other C0 controls and DEL", std::string("\0\x01\x1B[31m\x7F", 8), "\\x00\\x01\\x1B[31m\\x7F"},
      {"C1 controls (NEL)", "a\xC2\x85" "b\xC2\x9B", "a\\u0085b\\u009B"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"UTF-8 beyond them stays", "\xC2\xA0\xE2\x80\xA7\xF0\x9F\x98\x80", "\xC2\xA0\xE2\x80\xA7\xF0\x9F\x98\x80"},
      {"bytes that are not UTF-8", "a\xFF" "b\xC3", "a\\xFFb\\xC3"},
      {"overlong and surrogate forms", "\xC0\x8A\xED\xA0\x80", "\\xC0\\x8A\\xED\\xA0\\x80"},
      {"backslashes of a Windows path stay", "C:\\new\\x.pdf", "C:\\new\\x.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.In), c.Out) << c.Name;
}

// Each case hides a complete fake line behind a line break; for both layouts the file must hold
// one line, starting with the real time, with the forged text kept inside it.
TEST_F(LogWriter, ForgedRecordsInAValueStayInsideTheirOwnLine) {
  Platform::SetClock(std::make_shared<TFixedClock>());
  // One second later than the fixed clock, so a forged line that broke out would start with a
  // different time.
  const std::string forged = "\n2026-03-26 08:15:43.000 [INFO    ][150] Zakázka x.cfg byla uzavřena pod číslem ZK9999999 [x.cfg]";
  struct {
    const char* Name;
    std::string Message, Tag;
  } cases[] = {
      {"in a file name of the message", "[110] Balím soubor x.pdf" + forged, "x.cfg"},
      {"in a service's text, after CR", "[900] Chyba: odmítnuto\r" + forged, "x.cfg"},
      {"in the tag", "[000] Start vlákna", "x.cfg" + forged},
      {"behind a NEL", "[900] Chyba: \xC2\x85" + forged.substr(1), "x.cfg"},
  };
  for (const auto& c : cases) {
    for (bool transferLayout : {false, true}) {
      // A fresh directory per case and layout, so the file holds only this one record.
      TestSupport::TTempDir dir;
      TLogWriterConfig config;
      config.Directory = dir.Path();
      // No {tag} in the pattern, so a tag carrying the forged text never becomes part of a path.
      config.FileNamePattern = "log_{number}.log";
      if (transferLayout) config.Renderer = TZentrikLogRenderer::RenderLogItem;
      TLogWriter log(config);
      log.Error(c.Message, c.Tag);
      const std::string text = ReadText(log.FileNameFor(c.Tag));
      auto lines = Lines(text);
      ASSERT_EQ(lines.size(), 1u) << c.Name << ": " << text;
      EXPECT_EQ(lines[0].find("2026-03-26 08:15:42"), 0u) << c.Name;
      EXPECT_NE(lines[0].find("[150] Zakázka x.cfg"), std::string::npos) << c.Name << ": the text is kept";
      EXPECT_EQ(text.find("\xC2\x85"), std::string::npos) << c.Name;
    }
  }
}

// MaxFiles keeps its default here, so a full file is deleted rather than shifted to number 1.
TEST_F(LogWriter, OneFileSetStartsAgainEmptyWhenFull) {
  TLogWriterConfig c = Config();
  c.Renderer = Bare;
  c.MaxFileSize = 100;
  TLogWriter log(c);
  const std::string line(40 - LE.size(), 'a');  // 40 bytes with the line end
  log.Info(line, "APL");
  log.Info(line, "APL");
  // Two 40-byte records make 80 bytes, still within 100, so nothing has rotated yet.
  EXPECT_EQ(Platform::FileSize(log.FileNameFor("APL")), 80);
  log.Info(line, "APL");  // 120 > 100: the full file goes
  // The overflowing record is not kept either: the file is gone, not holding 40 bytes.
  EXPECT_FALSE(Platform::FileExists(log.FileNameFor("APL")));
  log.Info("next", "APL");
  EXPECT_EQ(ReadText(log.FileNameFor("APL")), "next" + LE);
  EXPECT_FALSE(Platform::FileExists(log.FileNameFor("APL", 1)));
}

// Numbers 0 to 9 make up the set; the current file is number 0 and each rotation shifts the others
// up by one.
TEST_F(LogWriter, TenFileSetShiftsAndDropsTheOldest) {
  TLogWriterConfig c = Config();
  c.Renderer = Bare;
  c.MaxFiles = 10;
  c.MaxFileSize = 5;
  TLogWriter log(c);
  // Each record overflows the limit on its own, so each one fills a file: 12 records, 12 rotations.
  for (int i = 1; i <= 12; ++i) log.Info("record" + std::to_string(i), "T");
  // "now" plus the line end is 4 or 5 bytes, within the limit of 5, so it does not rotate.
  log.Info("now", "T");  // within the limit: stays current
  EXPECT_EQ(ReadText(log.FileNameFor("T", 0)), "now" + LE);
  // The newest full file is number 1: n = 1 holds record12 and n = 9 holds record4, so records 1
  // to 3 were dropped.
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(ReadText(log.FileNameFor("T", n)), "record" + std::to_string(13 - n) + LE) << n;
  EXPECT_FALSE(Platform::FileExists(log.FileNameFor("T", 10)));
  // Exactly ten files remain, so nothing beyond the set is left in the directory.
  EXPECT_EQ(TestSupport::ListNames(c.Directory).size(), 10u);
}

TEST_F(LogWriter, RealLimitRotatesOnlyOnceTheFileGrowsBeyondIt) {
  TLogWriterConfig c = Config();
  c.Renderer = Bare;
  ASSERT_EQ(c.MaxFileSize, 1024000);
  TLogWriter log(c);
  const std::string line(1000 - LE.size(), 'x');  // 1000 bytes with the line end
  for (int i = 0; i < 1024; ++i) log.Info(line, "APL");
  // 1024 records of 1000 bytes reach 1024000 exactly; reaching the limit does not rotate.
  EXPECT_EQ(Platform::FileSize(log.FileNameFor("APL")), 1024000);  // at the limit, not beyond it
  log.Info(line, "APL");
  EXPECT_FALSE(Platform::FileExists(log.FileNameFor("APL")));
  log.Info("after", "APL");
  EXPECT_EQ(ReadText(log.FileNameFor("APL")), "after" + LE);
}

// Four threads write 300 records each into one file; every line must be whole and each thread's
// counter must rise by one, so lines are neither torn nor reordered per thread.
TEST_F(LogWriter, RecordsFromManyThreadsStayWholeAndInOrder) {
  TLogWriterConfig c = Config();
  TLogWriter log(c);
  const int threads = 4, each = 300;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&log, t] {
      for (int i = 0; i < each; ++i) log.Info("t" + std::to_string(t) + " " + std::to_string(i), "APL");
    });
  for (auto& th : pool) th.join();
  auto lines = Lines(ReadText(log.FileNameFor("APL")));
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * each));
  // The next index expected from each thread.
  std::vector<int> next(threads, 0);
  for (const auto& l : lines) {
    // "... [INFO   ] t<k> <i> [APL]"
    auto p = l.find("] t");
    ASSERT_NE(p, std::string::npos) << l;
    ASSERT_TRUE(l.size() > 6 && l.substr(l.size() - 6) == " [APL]") << l;
    // Cuts the text between "] t" and " [APL]": "... t2 17 [APL]" gives "2 17", so t = 2 and i =
    // 17.
    std::string body = l.substr(p + 3, l.size() - 6 - (p + 3));
    int t = std::stoi(body.substr(0, body.find(' ')));
    int i = std::stoi(body.substr(body.find(' ') + 1));
    ASSERT_EQ(i, next[t]) << l;
    ++next[t];
  }
}

TEST_F(LogWriter, FailuresMakeRecordsDisappearSilently) {
  // A plain file named blocked stops the writer from creating blocked/logs.
  fDir.Write("blocked", "a file where the directory should be");
  TLogWriterConfig c = Config("blocked/logs");
  TLogWriter log(c);
  EXPECT_NO_THROW(log.Error("lost", "APL"));
  EXPECT_FALSE(Platform::FileExists(log.FileNameFor("APL")));

  // Once the directory can be made, the next record is written.
  Platform::DeleteFile(fDir / "blocked");
  // The writer tries again on every record, so a failure is not permanent.
  log.Error("kept", "APL");
  EXPECT_EQ(Lines(ReadText(log.FileNameFor("APL"))).size(), 1u);
}

// A writer that cannot write says so once, with the path and the system's reason, however
// many records it loses.
TEST_F(LogWriter, AFailureIsToldOnceWithItsPathAndReason) {
  struct TCase {
    const char* What;
    std::string SubDir;
    std::string Blocker;  // a file made first, in the test's folder
    bool DirectoryAtFile;  // a directory where the log file should be
  };
  const TCase cases[] = {
      {"the folder cannot be made", "blocked/logs", "blocked", false},
      {"a directory where the file should be", "dirlogs", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The blocker is made before the writer, in the fixture's folder.
    if (!c.Blocker.empty()) fDir.Write(c.Blocker, "a file where a directory should be");
    TLogWriterConfig config = Config(c.SubDir);
    std::vector<std::pair<std::string, std::string>> told;
    // Collects every report, so the test can see that two lost records give only one.
    config.OnWriteFailure = [&](const std::string& Path, const std::string& Reason) { told.emplace_back(Path, Reason); };
    TLogWriter log(config);
    if (c.DirectoryAtFile) {
      // Makes a directory at the log file's own path, so the file cannot be opened there.
      ASSERT_TRUE(Platform::ForceDirectories(log.FileNameFor("APL")));
    }
    log.Info("first", "APL");
    log.Error("second", "APL");
    ASSERT_EQ(told.size(), 1u);
    // The reported path is the directory that could not be made, or the file when a directory
    // stands in its place.
    EXPECT_EQ(told[0].first, c.DirectoryAtFile ? log.FileNameFor("APL") : config.Directory);
    EXPECT_FALSE(told[0].second.empty());
  }
}

}  // namespace
