/*
 * Checks the two static helpers of TProgressLine. Render builds one status line from a label, the
 * bytes done and in total, the elapsed milliseconds and the terminal's width. Redraw turns such a
 * line into the text written to the terminal and reports the line's width in characters through an
 * out parameter. Each test walks a table of cases and names the failing one. Render's output must
 * also stay valid UTF-8, so that no cut splits a character.
 */
#include "app/uProgressLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/uStrings.h"
#include "messages/uMessages.h"

namespace {

// One mebibyte, the unit all figures are shown in: 75 * MiB renders as "75.0 MiB".
constexpr int64_t MiB = 1 << 20;
// 150 MiB, so that half of it done in 10000 ms gives 75 / 10 = 7.5 MiB/s in the rate cases.
constexpr int64_t Volume = 150 * MiB;

// The line as the terminal shows it: figures, percent and rate, and cut to the terminal's
// width counted in characters, not bytes (the Czech labels hold two-byte characters).
TEST(ProgressLine, RenderedLine) {
  const std::string sending = MsgProgressSending;  // "Odesílání"
  struct TCase {
    const char* Name;
    std::string Label;
    int64_t Done, Total, ElapsedMs;
    // 0 means the width is unknown and nothing is cut. Otherwise the line keeps at most Columns -
    // 1 characters: at 49 columns the 49-character line loses its last "s", and at 6 columns
    // "Odesí" remains.
    size_t Columns;
    std::string Shown;
  } cases[] = {
      {"start: nothing done, no rate yet", MsgProgressPacking, 0, Volume, 0, 0, "Komprese: 0.0 MiB / 150.0 MiB (0 %)"},
      {"half with its rate", sending, 75 * MiB, Volume, 10000, 0,
       "Odesílání: 75.0 MiB / 150.0 MiB (50 %), 7.5 MiB/s"},
      {"percent rounds down, never 100 before the end", MsgProgressPacking, Volume - 1, Volume, 0, 0,
       "Komprese: 150.0 MiB / 150.0 MiB (99 %)"},
      {"the end", MsgProgressPacking, Volume, Volume, 0, 0, "Komprese: 150.0 MiB / 150.0 MiB (100 %)"},
      {"beyond the total stays at 100 %", MsgProgressPacking, 2 * Volume, Volume, 0, 0,
       "Komprese: 300.0 MiB / 150.0 MiB (100 %)"},
      {"unknown total: bytes and rate only", MsgProgressPacking, 3 * MiB / 2, 0, 500, 0, "Komprese: 1.5 MiB, 3.0 MiB/s"},
      {"a clock that went back shows no rate", MsgProgressPacking, MiB, 2 * MiB, -5, 0,
       "Komprese: 1.0 MiB / 2.0 MiB (50 %)"},
      {"orders of many gigabytes", sending, int64_t(30) << 30, int64_t(40) << 30, 0, 0,
       "Odesílání: 30720.0 MiB / 40960.0 MiB (75 %)"},
      // 49 characters in 52 bytes.
      {"fits a row one wider than the line", sending, 75 * MiB, Volume, 10000, 50,
       "Odesílání: 75.0 MiB / 150.0 MiB (50 %), 7.5 MiB/s"},
      {"a row as wide as the line: the last column stays free", sending, 75 * MiB, Volume, 10000, 49,
       "Odesílání: 75.0 MiB / 150.0 MiB (50 %), 7.5 MiB/"},
      {"a narrow row keeps the label whole", sending, 75 * MiB, Volume, 10000, 12, "Odesílání: "},
      {"cut inside the label between characters", sending, 75 * MiB, Volume, 10000, 6, "Odesí"},
      {"unknown width: no cut", sending, 75 * MiB, Volume, 10000, 0,
       "Odesílání: 75.0 MiB / 150.0 MiB (50 %), 7.5 MiB/s"},
  };
  for (const auto& c : cases) {
    // The same Done figure is shown as it is even beyond Total (300.0 of 150.0 MiB), while the
    // percent is held at 100. A rate appears only when ElapsedMs is above 0: with 1.5 MiB in 500
    // ms it reads 3.0 MiB/s.
    const std::string shown = TProgressLine::Render(c.Label, c.Done, c.Total, c.ElapsedMs, c.Columns);
    EXPECT_EQ(shown, c.Shown) << c.Name;
    // The Czech label holds two-byte characters, so a cut counted in bytes could end inside one;
    // this catches it.
    EXPECT_TRUE(IsValidUtf8(shown)) << c.Name;
  }
}

// A redraw goes back to the row's start and covers what a longer line left, counting
// characters: blanks by bytes would overrun the row and wrap it.
TEST(ProgressLine, RedrawCoversTheLongerLineBefore) {
  // Previous is the width in characters of the line drawn before. Width is what Redraw reports for
  // the new line.
  struct TCase {
    const char* Name;
    std::string Line;
    size_t Previous;
    std::string Written;
    size_t Width;
  } cases[] = {
      {"first draw", "Odesílání: 1.0 MiB", 0, "\rOdesílání: 1.0 MiB", 18},
      {"after a longer line", "Odesílání: 1.0 MiB", 25, "\rOdesílání: 1.0 MiB       ", 18},
      {"after a shorter line", "Komprese: 10.0 MiB", 9, "\rKomprese: 10.0 MiB", 18},
  };
  for (const auto& c : cases) {
    size_t width = 0;
    // The text always begins with "\r". After a 25-character line, the 18-character one gets 25 -
    // 18 = 7 blanks; after a shorter line no blanks are added.
    EXPECT_EQ(TProgressLine::Redraw(c.Line, c.Previous, width), c.Written) << c.Name;
    EXPECT_EQ(width, c.Width) << c.Name;
  }
}

}  // namespace
