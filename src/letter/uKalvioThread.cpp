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
                                   const TSettings& Settings, bool CreateSuspended)
    // The base never starts the worker itself: it would run before this object is complete.
    : TTransferWorkerOf(FileName), fSettings(Settings) {
  fFileXML = FileName;
  fUser = User;
  fPasswd = Passwd;
  fDataItem = std::make_unique<TMemoryStream>();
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
  fDataItem->Clear();
  enum { osSuccess, osTransportFailure, osRejected } outcome = osSuccess;
  // An answer, positive or not, is final; only a failed exchange is repeated.
  Repeat([&](int Attempt) {
    Progress(Attempt == 0 ? Format(MsgSendFile, fFileXML) : Format(MsgSendFileRetry, Attempt, fFileXML));
    fErrorItem.clear();
    fDataItem->Clear();
    if (!SendFile(fFileXML)) {
      Item(Format(MsgSendFileFailed, fFileXML, fErrorItem));
      outcome = osTransportFailure;
      return false;
    }
    if (ParseAnswer()) {
      WriteResult(true);
      outcome = osSuccess;
      SetState(dtsFinished);
    } else {
      Item(fErrorItem);
      WriteResult(false);
      outcome = osRejected;
    }
    return true;
  });
  if (outcome != osSuccess && !Terminated()) {
    Item(MsgSendFileGiveUp);
    SetState(dtsFailed);
  }
}

void TKalvioApiThread::Failed(const std::string& What) { Item(What); }

bool TKalvioApiThread::SendFile(const std::string& FileName) {
  fHttp->SetOptions(fSettings.ProxyUse, fSettings.ProxyHost, fSettings.ProxyPort, fSettings.ProxyUser,
                    fSettings.ProxyPassword);
  fHttp->SetCaFile(ServiceCaFile());
  fHttp->ClearMime(true);
  fHttp->SetMime("user", fUser);
  fHttp->SetMime("password", fPasswd);
  fHttp->SetMime("duplicita", IntToStr(fSettings.Duplicate));
  fHttp->SetFileMime("soubor", FileName);
  fHttp->SetMime("aplikace_info", AppInfo());

  const std::string url = ServiceBaseUrl(fSettings.TestUrl) + KalvioApiPath;
  THttpClient http;
  TMemoryStream data;
  if (!fHttp->DownloadPage(http, url, hmPOST, data)) {
    fErrorItem = fHttp->GetLastErrorMsg();
    return false;
  }
  fDataItem->Clear();
  fDataItem->Write(data.Bytes.data(), data.Bytes.size());
  fDataItem->Position = 0;
  return true;
}

bool TKalvioApiThread::ParseAnswer() {
  TKalvioAnswer a{fKodObj, fKodRR, fErrorItem, fCodeError};
  bool positive = ParseKalvioAnswer(fDataItem->Bytes, a);
  fKodObj = a.KodObj;
  fKodRR = a.KodRR;
  fErrorItem = a.ErrorItem;
  fCodeError = a.CodeError;
  return positive;
}

// The file of the other outcome, left by an earlier run, goes first: a stale ".ok.xml" beside
// a new ".ko.xml" would read as success. The new file replaces a link at its name, never
// what the link points to.
void TKalvioApiThread::WriteResult(bool Positive) {
  const std::string base = fLogs + fFileOptionName;
  const std::string path = base + (Positive ? ".ok.xml" : ".ko.xml");
  const std::string opposite = base + (Positive ? ".ko.xml" : ".ok.xml");
  std::string err;
  if (!Platform::RemoveFile(opposite, &err)) fResultErrors.push_back(Format(MsgOutcomeNotRemoved, opposite, err));
  if (Platform::ReplaceFile(path, fDataItem->Bytes, &err)) return;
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
