/*
 * Drives a transfer worker from start to final state: Execute runs Started and the start line,
 * then either dtsAborted for an early stop or dtsPreparing and the subclass's Transfer. Any
 * exception, including GiveUp's EThreadError, becomes the failure record and dtsFailed through
 * Fail, and Finished runs afterwards in every case.
 */
#include "transfer/uTransferWorker.h"

#include <exception>

#include "base/uErrors.h"
#include "base/uStrings.h"
#include "platform/uPlatform.h"
#include "http/uCommonHttp.h"
#include "logging/uLog.h"
#include "messages/uMessages.h"

TTransferWorker::TTransferWorker(const std::string& FileName, std::stop_token Stop)
    : TThread(true, std::move(Stop)), fHttp(std::make_unique<TCommonHttp>()) {
  fFileOptionName = Platform::ExtractFileName(FileName);
  fHttp->CreateMime();
  // Shares the worker's token, so a stop request also ends a running exchange.
  fHttp->Stop = StopToken();
  fHttp->OnLog = [this](const std::string& Text, bool /*Overwrite*/) {
    if (Log) Log->Error(Text, LogTag);
  };
}

TTransferWorker::~TTransferWorker() = default;

void TTransferWorker::Execute() {
  try {
    Started();
    Progress(MsgThreadStart + fFileOptionName);
    if (Terminated()) {
      SetState(dtsAborted);
    } else {
      SetState(dtsPreparing);
      Transfer();
    }
  } catch (const std::exception& E) {
    // A worker's own give-up (EThreadError) has left its reason already; any other error is
    // itself the reason, unless one was found before it.
    Fail(E.what(), dynamic_cast<const EThreadError*>(&E) != nullptr);
  } catch (...) {
    Fail("Unknown error", true);
  }
  Finished();
  // The end-of-run report (OnTerminate) follows from the thread itself, once.
}

void TTransferWorker::Fail(const std::string& What, bool KnownReason) {
  try {
    // A reason already recorded, by GiveUp or an earlier error, is kept.
    if (fErrorItem.empty() && !KnownReason) fErrorItem = What;
    Failed(What);
    SetState(dtsFailed);
  } catch (...) {
  }
}

void TTransferWorker::SetState(TSendThreadState State) {
  fState = State;
  // Unlistened, the state is only stored and the worker never blocks in Synchronize.
  if (StateListened()) Synchronize([this] { DoStateChange(); });
}

void TTransferWorker::GiveUp(const std::string& Reason, const std::string& Text, bool TellNow) {
  fErrorItem = Reason;
  if (TellNow) SetState(dtsFailed);
  throw EThreadError(Text);
}

void TTransferWorker::Item(const std::string& Text) {
  fItem = Text;
  DoItem();
}

void TTransferWorker::Progress(const std::string& Message) { Item(WithoutCode(Message)); }

bool TTransferWorker::Repeat(const std::function<bool(int Repetition)>& Attempt) {
  // At most four attempts run: failures at k=0, 1, 2 continue, one at k=3 breaks.
  for (int k = 0; !Terminated(); ++k) {
    if (Attempt(k)) return true;
    if (k == RetryLimit) break;
  }
  return false;
}
