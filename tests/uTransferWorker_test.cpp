/*
 * Checks TTransferWorker through TProbe, a worker whose Transfer runs a function the test sets and
 * whose Failed records each failure text. Repeat calls its function with the attempt number
 * counted from 0. It stops at the first success, at a stop request, or after four failed attempts.
 * A full run, driven by Start and WaitFor, reports states through OnStateChange and items through
 * OnItem, the first naming the configuration file, and reports its end once through OnTerminate.
 */
#include "transfer/uTransferWorker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/uErrors.h"

namespace {

// A worker whose transfer is a function of the test's.
class TProbe : public TTransferWorkerOf<TProbe> {
 public:
  // "probe.cfg" is the name that the run's first item must contain.
  explicit TProbe(std::stop_token Stop = {}) : TTransferWorkerOf("probe.cfg", std::move(Stop)) {}
  // Waiting here ends the worker before Work and FailureRecords are destroyed.
  ~TProbe() override { WaitFor(); }
  using TTransferWorker::Repeat;
  using TTransferWorker::SetState;

  std::function<void(TProbe&)> Work;
  std::vector<std::string> FailureRecords;

 protected:
  void Transfer() override {
    if (Work) Work(*this);
  }
  void Failed(const std::string& What) override { FailureRecords.push_back(What); }
};

// The repeat rule: outcomes of the successive attempts ('t' success, 'f' failure).
TEST(TransferWorker, RepeatTriesOnceAndRepeatsAFailureUpToThreeTimes) {
  struct TCase {
    std::string Outcomes;
    int Calls;
    bool Result;
  } cases[] = {
      {"t", 1, true},
      {"ft", 2, true},
      {"ffft", 4, true},
      {"ffff", 4, false},
      {"fffft", 4, false},  // a fifth try is never made
  };
  for (const TCase& c : cases) {
    TProbe probe;
    std::vector<int> repetitions;
    // The attempt number indexes the outcome string. With "fffft" the "t" at index 4 is never
    // read, because at most four attempts are made.
    const bool result = probe.Repeat([&](int Repetition) {
      repetitions.push_back(Repetition);
      return c.Outcomes[Repetition] == 't';
    });
    EXPECT_EQ(result, c.Result) << c.Outcomes;
    ASSERT_EQ(static_cast<int>(repetitions.size()), c.Calls) << c.Outcomes;
    for (int k = 0; k < c.Calls; ++k) EXPECT_EQ(repetitions[k], k) << c.Outcomes;
  }
}

TEST(TransferWorker, StopEndsTheRepeats) {
  struct TCase {
    int StopAfter;  // the attempt during which the stop comes; -1: before the first
    int Calls;
  } cases[] = {{-1, 0}, {0, 1}, {2, 3}};
  for (const TCase& c : cases) {
    std::stop_source stop;
    TProbe probe(stop.get_token());
    // A stop before the first attempt means no call at all. A stop during attempt k ends the
    // repeats after k + 1 calls, and the result is false either way.
    if (c.StopAfter < 0) stop.request_stop();
    int calls = 0;
    const bool result = probe.Repeat([&](int Repetition) {
      ++calls;
      if (Repetition == c.StopAfter) stop.request_stop();
      return false;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(calls, c.Calls) << c.StopAfter;
  }
}

// The run around a transfer: the states the main thread is told, ErrStr and the failure record.
TEST(TransferWorker, RunEndsInItsStateWithItsReason) {
  // ErrStr is set only by an exception other than EThreadError. An EThreadError's own text, and
  // "Unknown error" for a throw that is no exception, go only to Failed.
  struct TCase {
    const char* Name;
    std::function<void(TProbe&)> Work;
    bool StopFirst;
    std::vector<TSendThreadState> States;
    std::string ErrStr;
    std::vector<std::string> Records;
  } cases[] = {
      {"finished", [](TProbe& P) { P.SetState(dtsFinished); }, false, {dtsPreparing, dtsFinished}, "", {}},
      {"stopped first", nullptr, true, {dtsAborted}, "", {}},
      {"foreign error is the reason",
       [](TProbe&) { throw std::runtime_error("'x' is not a valid integer value"); }, false,
       {dtsPreparing, dtsFailed}, "'x' is not a valid integer value", {"'x' is not a valid integer value"}},
      {"own give-up keeps its reason", [](TProbe&) { throw EThreadError("Chyba komprese"); }, false,
       {dtsPreparing, dtsFailed}, "", {"Chyba komprese"}},
      {"unknown error", [](TProbe&) { throw 42; }, false, {dtsPreparing, dtsFailed}, "", {"Unknown error"}},
  };
  for (TCase& c : cases) {
    std::stop_source stop;
    TProbe probe(stop.get_token());
    std::vector<TSendThreadState> states;
    std::vector<std::string> items;
    int ends = 0;
    probe.Work = c.Work;
    probe.OnStateChange = [&](TProbe* Sender, TSendThreadState State) {
      EXPECT_EQ(Sender, &probe);
      states.push_back(State);
    };
    probe.OnItem = [&](TProbe*, const std::string& Item) { items.push_back(Item); };
    probe.OnTerminate = [&](TThread*) { ++ends; };
    // A stop before Start skips the transfer: only dtsAborted is reported, without dtsPreparing.
    if (c.StopFirst) stop.request_stop();
    probe.Start();
    probe.WaitFor();
    EXPECT_EQ(states, c.States) << c.Name;
    // State() holds the last state the main thread was told.
    EXPECT_EQ(probe.State(), c.States.back()) << c.Name;
    EXPECT_EQ(probe.ErrStr(), c.ErrStr) << c.Name;
    EXPECT_EQ(probe.FailureRecords, c.Records) << c.Name;
    ASSERT_FALSE(items.empty()) << c.Name;
    // The first item names the configuration file given to the constructor, whatever the outcome.
    EXPECT_NE(items.front().find("probe.cfg"), std::string::npos) << items.front();
    EXPECT_EQ(ends, 1) << c.Name << ": the end of the run is reported once";
  }
}

}  // namespace
