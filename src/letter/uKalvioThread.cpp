#include "letter/uKalvioThread.h"

#include <exception>

#include "base/uErrors.h"
#include "letter/uKalvioAnswer.h"
#include "logging/uLog.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uReplaceFile.h"
#include "config/uServiceUrls.h"
#include "base/uStrings.h"
#include "config/uVersion.h"

TKalvioApiThread::TKalvioApiThread(const std::string& FileName, const std::string& User, const std::string& Passwd,
                                   const TSettings& Settings, bool CreateSuspended, std::stop_token Stop)
    // The base never starts the worker itself: it would run before this object is complete.
    : TTransferWorkerOf(FileName, std::move(Stop)), fSettings(Settings) {
  fFileXML = FileName;
  fUser = User;
  fPasswd = Passwd;
  // LogItem already carries its separator when set; a second one would only clutter the path.
  fLogs = !Settings.LogItem.empty() ? Platform::IncludeTrailingPathDelimiter(Settings.LogItem)
                                    : Platform::ExtractFilePath(FileName);
  fCodeError = 0;
  SetState(dtsWaiting);
  if (!CreateSuspended) Start();
}

TKalvioApiThread::~TKalvioApiThread() { WaitFor(); }

void TKalvioApiThread::Transfer() {
  if (Terminated()) return;
  SetState(dtsSend);
  bool answered = false;
  std::string err;
  // An answer, positive or not, is final; only a failed exchange is repeated.
  Repeat([&](int Attempt) {
    Progress(Attempt == 0 ? Format(MsgSendFile, fFileXML) : Format(MsgSendFileRetry, Attempt, fFileXML));
    err.clear();
    std::string body;
    if (!SendFile(fFileXML, &body, &err)) {
      Item(Format(MsgSendFileFailed, fFileXML, err));
      return false;
    }
    answered = true;
    TakeAnswer(body);
    return true;
  });
  if (!answered && !Terminated()) {
    fErrorItem = err;
    Item(MsgSendFileGiveUp);
    SetState(dtsFailed);
  }
}

void TKalvioApiThread::Failed(const std::string& What) { Item(What); }

bool TKalvioApiThread::SendFile(const std::string& FileName, std::string* Body, std::string* Err) {
  fHttp->SetOptions(fSettings.ProxyUse, fSettings.ProxyHost, fSettings.ProxyPort, fSettings.ProxyUser,
                    fSettings.ProxyPassword);
  fHttp->SetCaFile(ServiceCaFile());
  const THttpRequest request{ServiceBaseUrl(fSettings.TestUrl) + KalvioApiPath,
                             hmPOST,
                             {{"user", fUser},
                              {"password", fPasswd},
                              {"duplicita", IntToStr(fSettings.Duplicate)},
                              {"soubor", FileName, true},
                              {"aplikace_info", AppInfo()}}};
  THttpClient http;
  THttpResult result = fHttp->Exchange(http, request);
  if (!result.Ok) {
    *Err = result.Reason;
    return false;
  }
  *Body = std::move(result.Body);
  return true;
}

void TKalvioApiThread::TakeAnswer(const std::string& Body) {
  TKalvioAnswer answer;
  const bool positive = ParseKalvioAnswer(Body, answer);
  fKodObj = answer.KodObj;
  fKodRR = answer.KodRR;
  fErrorItem = answer.ErrorItem;
  fCodeError = answer.CodeError;
  if (positive) {
    WriteResult(Body, true);
    SetState(dtsFinished);
    return;
  }
  Item(fErrorItem);
  WriteResult(Body, false);
  // A stop request that came meanwhile leaves no final state, as after a failed exchange.
  if (Terminated()) return;
  Item(MsgSendFileGiveUp);
  SetState(dtsFailed);
}

// The file of the other outcome, left by an earlier run, goes first: a stale ".ok.xml" beside
// a new ".ko.xml" would read as success. The new file replaces a link at its name, never
// what the link points to.
void TKalvioApiThread::WriteResult(const std::string& Body, bool Positive) {
  const std::string base = fLogs + fFileOptionName;
  const std::string path = base + (Positive ? ".ok.xml" : ".ko.xml");
  const std::string opposite = base + (Positive ? ".ko.xml" : ".ok.xml");
  std::string err;
  if (!Platform::RemoveFile(opposite, &err)) fResultErrors.push_back(Format(MsgOutcomeNotRemoved, opposite, err));
  if (Platform::ReplaceFile(path, Body, &err)) return;
  if (Positive) {
    // The service holds the shipment now: its numbers must reach the user somewhere, or
    // sending it again would make a second one.
    fErrorItem = Format(MsgShipmentNotStored, fKodObj, fKodRR, path, err);
    fResultErrors.push_back(fErrorItem);
  } else {
    fResultErrors.push_back(Format(MsgResultFileNotWritten, path, err));
  }
  throw EInOutError(fResultErrors.back());
}
