/*
 * Draws a single progress line on standard error, but only when standard error is a terminal, and
 * rewrites it in place with a carriage return. Update keeps the largest count seen and limits
 * drawing to once per RedrawMs unless Force is set. It then builds the text with Render at the
 * current width and pads over the old text with Redraw, whose width it keeps in fLastWidth.
 * SetLabel restarts the timing and the count. Finish, which the destructor also runs, blanks the
 * drawn row.
 */
#include "app/uProgressLine.h"

#include <algorithm>
#include <cstdio>

#include "platform/uPlatform.h"
#include "base/uStrings.h"

namespace {

constexpr int64_t RedrawMs = 200;

std::string MiB(double Bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", Bytes / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

TProgressLine::TProgressLine(const std::string& Label, int64_t Total)
    : fEnabled(Platform::StdErrIsTerminal()), fLabel(Label), fTotal(Total), fStartMs(Platform::MonotonicMs()) {}

TProgressLine::~TProgressLine() { Finish(); }

std::string TProgressLine::Render(const std::string& Label, int64_t Done, int64_t Total, int64_t ElapsedMs,
                                  size_t Columns) {
  std::string line = Label + ": " + MiB(static_cast<double>(Done));
  if (Total > 0) {
    // A Done at or past Total shows 100; Done 50 of Total 200 gives 25.
    const int64_t percent = Done >= Total ? 100 : Done * 100 / Total;
    line += " / " + MiB(static_cast<double>(Total)) + " (" + IntToStr(percent) + " %)";
  }
  // The rate is bytes per second: 2 MiB after 500 ms shows 4.0 MiB/s.
  if (ElapsedMs > 0) line += ", " + MiB(static_cast<double>(Done) * 1000.0 / static_cast<double>(ElapsedMs)) + "/s";
  if (Columns > 0 && Utf16Length(line) >= Columns) line = Utf16Left(line, Columns - 1);
  return line;
}

std::string TProgressLine::Redraw(const std::string& Line, size_t PreviousWidth, size_t& Width) {
  Width = Utf16Length(Line);
  std::string text = "\r" + Line;
  // If the old line was 30 wide and the new one 25, five blanks erase the old tail.
  if (Width < PreviousWidth) text += std::string(PreviousWidth - Width, ' ');
  return text;
}

void TProgressLine::SetLabel(const std::string& Label, int64_t Total) {
  fLabel = Label;
  fTotal = Total;
  fStartMs = Platform::MonotonicMs();
  // A value of -1 makes the next Update draw at once, ignoring the throttle.
  fLastDrawMs = -1;
  fDone = 0;
}

void TProgressLine::Update(int64_t Done, bool Force) {
  if (!fEnabled) return;
  // A late report of a smaller count never takes the line back.
  fDone = std::max(fDone, Done);
  const int64_t now = Platform::MonotonicMs();
  if (!Force && fLastDrawMs >= 0 && now - fLastDrawMs < RedrawMs) return;
  fLastDrawMs = now;
  const int columns = Platform::StdErrColumns();  // asked each time: the window may be resized
  const std::string line = Render(fLabel, fDone, fTotal, now - fStartMs, columns > 0 ? size_t(columns) : 0);
  Platform::StdErrWrite(Redraw(line, fLastWidth, fLastWidth));
}

void TProgressLine::Finish() {
  // A width of 0 means nothing has been drawn, so there is nothing to erase.
  if (!fEnabled || fLastWidth == 0) return;
  Platform::StdErrWrite("\r" + std::string(fLastWidth, ' ') + "\r");
  fLastWidth = 0;
}
