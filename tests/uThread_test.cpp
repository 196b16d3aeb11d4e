/*
 * Checks TThread through a subclass whose Execute makes Calls synchronized calls, each recording
 * its thread and its place in Order. Synchronized calls run in the thread waiting in WaitFor, and
 * the worker goes on only after each has run. OnTerminate runs once in the worker, and Terminated
 * follows the stop token given to the constructor.
 */
#include "platform/uThread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class TRecordingThread : public TThread {
 public:
  explicit TRecordingThread(std::stop_token Stop = {}) : TThread(true, std::move(Stop)) {}
  // Waiting here keeps the worker from outliving the members it writes.
  ~TRecordingThread() override { WaitFor(); }
  std::vector<std::thread::id> CallThreads;
  std::vector<int> Order;
  int Calls = 3;

 protected:
  void Execute() override {
    for (int i = 0; i < Calls; ++i) {
      Synchronize([this, i] {
        CallThreads.push_back(std::this_thread::get_id());
        Order.push_back(i);
      });
      // The 100 + i entry can only follow i, never precede it, because Synchronize returns only
      // once the call has run.
      Order.push_back(100 + i);  // only after the main thread has run the call
    }
  }
};

TEST(TThread, SynchronizedCallsRunInTheWaitingThreadAndBlockTheWorker) {
  TRecordingThread t;
  EXPECT_EQ(t.ThreadID(), 0);
  t.Start();
  t.WaitFor();
  ASSERT_EQ(t.CallThreads.size(), 3u);
  for (auto id : t.CallThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(t.Order, (std::vector<int>{0, 100, 1, 101, 2, 102}));
  EXPECT_NE(t.ThreadID(), 0);
  EXPECT_TRUE(t.Finished());
}

TEST(TThread, OnTerminateRunsInTheWorkerOnceAndSuspendedThreadNeverRuns) {
  int calls = 0;
  std::thread::id where;
  {
    TRecordingThread t;
    t.Calls = 0;
    t.OnTerminate = [&](TThread*) {
      ++calls;
      where = std::this_thread::get_id();
    };
    t.Start();
    t.WaitFor();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_NE(where, std::this_thread::get_id());
  { TRecordingThread never; }  // destroyed without Start: no run, no hang
}

TEST(TThread, TerminatedFollowsTheTokenItWasMadeWith) {
  std::stop_source stop;
  TRecordingThread t(stop.get_token());
  EXPECT_FALSE(t.Terminated());
  stop.request_stop();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.StopToken().stop_requested());
}

}  // namespace
