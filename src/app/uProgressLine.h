// One line of progress on standard error (bytes done, percent, rate), rewritten in place.
// Shown only when standard error is a terminal, so scripts and log captures never see it;
// standard output is never touched.
#pragma once

#include <cstdint>
#include <string>

class TProgressLine {
 public:
  // Total 0: unknown, the line shows bytes and rate only.
  TProgressLine(const std::string& Label, int64_t Total);
  ~TProgressLine();  // clears the line
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  // Redraws at most a few times a second (the caller reports often enough for it to move);
  // Force draws at once. The count shown never goes down until SetLabel starts anew.
  void Update(int64_t Done, bool Force = false);
  void SetLabel(const std::string& Label, int64_t Total);
  const std::string& Label() const { return fLabel; }
  int64_t Total() const { return fTotal; }
  // Removes the line so that the next console line starts on a clean row.
  void Finish();

  // The line's text for Done bytes after ElapsedMs. With Columns known (not 0) it is cut to
  // Columns - 1 characters: a line that reaches the row's end wraps, and "\r" could no longer
  // take it back.
  static std::string Render(const std::string& Label, int64_t Done, int64_t Total, int64_t ElapsedMs,
                            size_t Columns = 0);
  // What rewrites the line drawn before (PreviousWidth characters wide) with Line: blanks
  // cover the rest of a longer one. Returns Line's width in characters through Width.
  static std::string Redraw(const std::string& Line, size_t PreviousWidth, size_t& Width);

 private:
  bool fEnabled;
  std::string fLabel;
  int64_t fTotal;
  int64_t fStartMs;
  int64_t fLastDrawMs = -1;
  int64_t fDone = 0;
  size_t fLastWidth = 0;
};
