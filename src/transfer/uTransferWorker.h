// The skeleton both transfer workers (orders and letters) share: the run from its start line
// to its final state, state changes delivered in the main thread, progress text, the HTTP
// client's diagnostic records, the end-of-run report and the rule for repeating an exchange.
// A worker supplies its transfer; a step that gives up throws, and the one handler here turns
// it into the failed state.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/uThread.h"

class TCommonHttp;
class TLogWriter;

// A worker's states; the numbers are part of the interface.
enum TSendThreadState {
  dtsWaiting = 0,
  dtsPreparing = 1,
  dtsProcess = 2,
  dtsSend = 3,
  dtsFinished = 4,
  dtsFailed = 5,
  dtsAborted = 6
};

// A failed exchange is repeated at once, up to this many times.
inline constexpr int RetryLimit = 3;

class TTransferWorker : public TThread {
 public:
  ~TTransferWorker() override;

  // File-name part of the file the worker handles.
  const std::string& FileOptionName() const { return fFileOptionName; }
  TSendThreadState State() const { return fState; }
  // Why the transfer failed; empty while nothing failed.
  const std::string& ErrStr() const { return fErrorItem; }

  // Receiver of the HTTP client's diagnostic records (not owned), written at error level with
  // LogTag; none: they are dropped. Set before Start.
  TLogWriter* Log = nullptr;
  std::string LogTag = "APL";

 protected:
  // Always created suspended: the worker must be complete before it runs. Stop ends the
  // worker's waits (its exchanges and packing).
  TTransferWorker(const std::string& FileName, std::stop_token Stop);

  // The whole run; not to be overridden.
  void Execute() final;
  // The work after dtsPreparing. Throws to give up; returns quietly after a stop request.
  virtual void Transfer() = 0;
  // Before the start line.
  virtual void Started() {}
  // The record of a failure that ended the transfer (What: its text), before dtsFailed.
  virtual void Failed(const std::string& What) = 0;
  // After the final state, before the end-of-run report: clean-up.
  virtual void Finished() {}

  void SetState(TSendThreadState State);
  // Gives up the transfer: Reason becomes ErrStr, Text the failure record. With TellNow the
  // failed state is told at once as well, before the record.
  [[noreturn]] void GiveUp(const std::string& Reason, const std::string& Text, bool TellNow = false);
  // A progress line as it is: Item; a catalogue message without its code: Progress.
  void Item(const std::string& Text);
  void Progress(const std::string& Message);
  // Runs Attempt (given 0 for the first try, then the repetition's number) until it returns
  // true; after false it is repeated at once, up to RetryLimit times. A stop request ends the
  // repeats, even before the first try. True when an attempt returned true.
  bool Repeat(const std::function<bool(int Repetition)>& Attempt);

  // The typed events live in TTransferWorkerOf.
  virtual void DoItem() = 0;
  virtual void DoStateChange() = 0;
  virtual bool StateListened() const = 0;

  std::unique_ptr<TCommonHttp> fHttp;
  std::string fFileOptionName;
  std::string fErrorItem;
  std::string fItem;
  TSendThreadState fState = dtsWaiting;

 private:
  void Fail(const std::string& What, bool KnownReason);
};

// The events, typed with the worker as their sender.
template <class TWorker>
class TTransferWorkerOf : public TTransferWorker {
 public:
  // Progress text, called in the worker thread.
  std::function<void(TWorker* Sender, const std::string& Item)> OnItem;
  // State change, called in the main thread while the worker waits for it.
  std::function<void(TWorker* Sender, TSendThreadState State)> OnStateChange;

 protected:
  using TTransferWorker::TTransferWorker;

  void DoItem() override {
    if (OnItem) OnItem(static_cast<TWorker*>(this), fItem);
  }
  void DoStateChange() override {
    if (OnStateChange) OnStateChange(static_cast<TWorker*>(this), fState);
  }
  bool StateListened() const override { return static_cast<bool>(OnStateChange); }
};
