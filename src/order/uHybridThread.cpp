#include "order/uHybridThread.h"

#include "logging/ZentrikLogRenderer.h"
#include "http/uCommonHttp.h"
#include "base/uErrors.h"
#include "config/uFunctionIO.h"
#include "logging/uLog.h"
#include "messages/uMessages.h"
#include "order/uHybridAnswer.h"
#include "order/uOptions.h"
#include "order/uPackFiles.h"
#include "platform/uPlatform.h"
#include "config/uServiceUrls.h"
#include "base/uStrings.h"
#include "config/uVersion.h"

namespace {

constexpr const char* CommandPath = "/commandApi/common.php";
constexpr size_t HashLength = 40;
// A failed upload or close is repeated at once, up to three times.
constexpr int LastAttempt = 3;

// First L + 1 characters of the file name (L: length of its extension with the dot), then the
// creation time as two-digit month and two-digit second, then "0".
std::string TemporaryBaseName(const std::string& FileName) {
  const std::string name = Platform::ExtractFileName(FileName);
  const size_t extLength = Utf16Length(Platform::ExtractFileExt(name));
  const Platform::TDateTime now = Platform::Now();
  return Utf16Left(name, extLength + 1) + Format("%.2d%.2d", now.Month, now.Second) + "0";
}

}  // namespace

THybridApiThread::THybridApiThread(const std::string& FileName, const TSettings& Settings, bool CreateSuspended,
                                   std::stop_token Stop)
    : TThread(true, std::move(Stop)) {
  fOption = std::make_unique<TOptions>(FileName);
  fOption->SetSettings(Settings);
  fFileOptionName = Platform::ExtractFileName(FileName);
  fHttp = std::make_unique<TCommonHttp>();
  fHttp->CreateMime();
  fDataItem = std::make_unique<TMemoryStream>();
  fTemp = fOption->Temp();
  fTmpAdr = fTemp.empty() ? std::string() : Platform::IncludeTrailingPathDelimiter(fTemp);
  fTmpFile = TemporaryBaseName(FileName);
  SetState(dtsWaiting);
  fLogsItem = Trim(fOption->LogItem()).empty() ? Platform::ExtractFilePath(FileName)
                                               : Platform::IncludeTrailingPathDelimiter(fOption->LogItem());

  TLogWriterConfig log;
  // An order file named without a directory keeps its transfer log in the program's directory.
  log.Directory = fLogsItem.empty() ? Platform::ProgramDirectory() : fLogsItem;
  log.FileNamePattern = FileNameTag(fOption->LogItemName()) + "_pid_{pid}.{number}.{tag}.log";
  log.MaxFiles = fOption->LogItemName().empty() ? 1 : 10;
  log.MaxFileSize = 1024000;
  log.Renderer = &TZentrikLogRenderer::RenderLogItem;
  log.MinLevel = TLogLevel::llDebug;
  log.OnWriteFailure = [this](const std::string& Path, const std::string& Reason) {
    if (OnLogFailure) OnLogFailure(this, Path, Reason);
  };
  Log = std::make_unique<TLogWriter>(log);

  fHttp->OnLog = [this](const std::string& Text, bool Overwrite) { HttpLog(Text, Overwrite); };
  fHttp->Stop = StopToken();
  if (!CreateSuspended) Start();
}

THybridApiThread::~THybridApiThread() { WaitFor(); }

uint8_t THybridApiThread::ControlFile() const { return fOption->ControleFile() ? 1 : 0; }

void THybridApiThread::HttpLog(const std::string& Text, bool /*Overwrite*/) {
  if (Log) Log->Error(Text, fFileOptionName);
}

void THybridApiThread::DoItem() {
  if (OnItem) OnItem(this, fItem);
}

void THybridApiThread::SetState(THybSendThreadState State) {
  fState = State;
  if (OnStateChange) Synchronize([this] { DoStateChange(); });
}

void THybridApiThread::DoStateChange() {
  if (OnStateChange) OnStateChange(this, fState);
}

void THybridApiThread::DoProgress(THybProgressPhase Phase, int64_t Done, int64_t Total, bool Finished) {
  if (OnProgress) OnProgress(this, THybProgress{Phase, Done, Total, Finished});
}

void THybridApiThread::Progress(const std::string& Message) {
  fItem = WithoutCode(Message);
  DoItem();
}

bool THybridApiThread::SendStep(int Step, const std::string& Hash, const std::string& FileName) {
  fHttp->SetOptions(fOption->ProxyUse(), fOption->ProxyHost(), fOption->ProxyPort(), fOption->ProxyUser(),
                    fOption->ProxyPassword());
  fHttp->SetCaFile(ServiceCaFile());
  fHttp->ClearMime(true);
  fHttp->SetMime("krok", IntToStr(Step));
  fHttp->SetMime("typvystupu", "xml");
  switch (Step) {
    case 1:
      fHttp->SetMime("user", fOption->User());
      fHttp->SetMime("passwd", fOption->Passwd());
      fHttp->SetMime("jobzak", fOption->JobZak());
      fHttp->SetMime("poznamka", fOption->Note());
      fHttp->SetMime("standzak", fOption->StandZak());
      fHttp->SetMime("aplikace_info", AppInfo());
      break;
    case 2:
      fHttp->SetMime("hash", Hash);
      fHttp->SetFileMime("soubor", FileName);
      break;
    default:
      fHttp->SetMime("hash", Hash);
      break;
  }
  const std::string url = ServiceBaseUrl(fOption->TestUrl()) + CommandPath;
  THttpClient client;
  TMemoryStream data;
  // A volume of 150 MiB takes a while: its upload reports its progress.
  bool ok;
  if (Step == 2) {
    const int64_t size = Platform::FileSize(FileName);
    struct TUnhook {
      THybridApiThread& Thread;
      int64_t Size;
      ~TUnhook() {
        Thread.fHttp->OnUploadProgress = nullptr;
        Thread.DoProgress(hppSending, Size, Size, true);
      }
    } unhook{*this, size};
    DoProgress(hppSending, 0, size);
    fHttp->OnUploadProgress = [this, size](int64_t Sent, int64_t) { DoProgress(hppSending, Sent, size); };
    ok = fHttp->DownloadPage(client, url, hmPOST, data);
  } else {
    ok = fHttp->DownloadPage(client, url, hmPOST, data);
  }
  if (!ok) {
    fErrorItem = fHttp->GetLastErrorMsg();
    return false;
  }
  fDataItem->Bytes.append(data.Bytes);
  return true;
}

std::string THybridApiThread::ReadHash() { return HybridAnswer::ReadHash(fDataItem->Bytes, fErrorItem); }

bool THybridApiThread::CheckAnswer() { return HybridAnswer::CheckAnswer(fDataItem->Bytes, fKodObj, fErrorItem); }

bool THybridApiThread::PackFiles(const std::string& Prefix) {
  const std::vector<std::string>& documents = fOption->ListFiles();
  if (documents.empty()) return false;
  std::string error;
  const bool ok = PackDocuments(documents, Prefix + "_" + IntToStr(ThreadID()), fVolumeSize, fListFiles, error,
                                [this](const std::string& Document) {
                                  Log->Info(Format(MsgFileAdded, Document), fFileOptionName);
                                },
                                StopToken(), {},
                                [this](int64_t Read, int64_t Total) { DoProgress(hppPacking, Read, Total); });
  DoProgress(hppPacking, 0, 0, true);
  if (!ok) fErrorItem = error;
  return ok;
}

void THybridApiThread::Execute() {
  const std::string& tag = fFileOptionName;
  try {
    Log->Info(MsgThreadStart + fFileOptionName, tag);
    Progress(MsgThreadStart + fFileOptionName);
    if (Terminated()) {
      SetState(dtsAborted);
    } else {
      SetState(dtsPreparing);
      Transfer();
    }
  } catch (const std::exception& E) {
    try {
      // An error of a part used (a proxy port that is not a number) is itself the reason the
      // failure line gives; the thread's own step texts leave their reasons in fErrorItem.
      if (fErrorItem.empty() && !dynamic_cast<const EThreadError*>(&E)) fErrorItem = E.what();
      Log->Error(E.what(), tag);
      SetState(dtsFailed);
    } catch (...) {
    }
  } catch (...) {
    try {
      Log->Error("Unknown error", tag);
      SetState(dtsFailed);
    } catch (...) {
    }
  }

  // Only the volumes this transfer wrote are removed: another file that merely shares the
  // base name is not ours.
  for (const std::string& volume : fListFiles) Platform::DeleteFile(volume);
}

void THybridApiThread::Transfer() {
  CheckConfiguration();
  // A stop request ends the transfer without a final state; the clean-up follows.
  if (!PackOrder()) return;
  if (!OpenTransfer()) return;
  if (!SendVolumes()) return;
  CloseOrder();
}

void THybridApiThread::CheckConfiguration() {
  const std::string& tag = fFileOptionName;
  std::string missing;  // the records of the empty values
  fOption->Init();
  if (fOption->ErrorSate() == 1) {
    Log->Error(Format(MsgConfigNotRead, fOption->FileName()), tag);
    fCodeError = 1;
  } else {
    if (fOption->ErrorSate() == 2) {
      fErrorItem = fOption->ErrorStr();
      Log->Error(Format(MsgFileNotRead, fOption->ErrorStr()), tag);
      fCodeError = 1;
    }
    if (Trim(fOption->User()).empty()) {
      Log->Error(MsgConfigNoUser, tag);
      fCodeError = 1;
      missing += (missing.empty() ? "" : "; ") + MsgConfigNoUser;
    }
    if (Trim(fOption->Passwd()).empty()) {
      Log->Error(MsgConfigNoPassword, tag);
      fCodeError = 1;
      missing += (missing.empty() ? "" : "; ") + MsgConfigNoPassword;
    }
    if (Trim(fOption->StandZak()).empty()) {
      Log->Error(MsgConfigNoStandZak, tag);
      fCodeError = 1;
      missing += (missing.empty() ? "" : "; ") + MsgConfigNoStandZak;
    }
  }
  if (fCodeError == 1) {
    // The failure line names what is missing, unless it names a missing document already.
    if (fErrorItem.empty()) fErrorItem = missing;
    throw EThreadError(MsgConfigError);
  }
  Log->Info(Format(MsgPassOn, fOption->Note()), tag);
}

bool THybridApiThread::PackOrder() {
  Log->Info(MsgCompress, fFileOptionName);
  Progress(MsgCompress);
  const bool packed = PackFiles(fTmpAdr + fTmpFile);
  // A stop request ends the packing early: that is no failure.
  if (Terminated()) return false;
  if (!packed) throw EThreadError(Format(MsgCompressFailed, fErrorItem));
  return true;
}

bool THybridApiThread::OpenTransfer() {
  const std::string& tag = fFileOptionName;
  Log->Info(MsgConnect, tag);
  SetState(dtsProcess);
  if (!SendStep(1, "", "")) {
    // An exchange ended by a stop is no failure of the order.
    if (Terminated()) return false;
    const std::string text = Format(MsgConnectFailed, fErrorItem);
    Log->Fatal(text, tag);
    SetState(dtsFailed);
    throw EThreadError(text);
  }
  fHash = ReadHash();
  if (Utf16Length(fHash) != HashLength) {
    // An answer that names no reason of its own still gets one: "Chyba: " alone helps nobody.
    if (fErrorItem.empty()) fErrorItem = HybridAnswer::HashProblem(fDataItem->Bytes, fHash);
    const std::string text = Format(MsgAnswerFailed, fErrorItem);
    Log->Fatal(text, tag);
    SetState(dtsFailed);
    throw EThreadError(text);
  }
  Log->Info(Format(MsgHashMade, fHash), tag);
  return true;
}

bool THybridApiThread::SendVolumes() {
  const std::string& tag = fFileOptionName;
  // Exactly the volumes the packing wrote, in number order.
  const int count = static_cast<int>(fListFiles.size());
  for (int j = 1; j <= count && !Terminated(); ++j) {
    const std::string& volume = fListFiles[j - 1];
    SetState(dtsSend);
    bool sent = false;
    for (int k = 0; !Terminated(); ++k) {
      const std::string text = k == 0 ? Format(MsgSendVolume, volume, j, count)
                                      : Format(MsgSendVolumeRetry, k, volume, j, count);
      Log->Info(text, tag);
      Progress(text);
      fErrorItem.clear();
      fDataItem->Clear();
      if (!SendStep(2, fHash, volume))
        Log->Warn(Format(MsgSendVolumeFailed, volume, fErrorItem), tag);
      else if (!CheckAnswer())
        Log->Warn(Format(MsgSendAnswerFailed, fErrorItem), tag);
      else
        sent = true;
      if (sent || k == LastAttempt) break;
    }
    if (!sent) {
      if (Terminated()) return false;
      throw EThreadError(MsgSendVolumesFailed);
    }
  }
  return true;
}

void THybridApiThread::CloseOrder() {
  const std::string& tag = fFileOptionName;
  bool closed = false;
  for (int k = 0; !Terminated(); ++k) {
    fErrorItem.clear();
    if (k == 0)
      Log->Info(MsgCloseOrder, tag);
    else
      Log->Warn(Format(MsgCloseOrderRetry, k), tag);
    Progress(MsgCloseOrder);
    fDataItem->Clear();
    SetState(dtsProcess);
    if (SendStep(3, fHash, "")) {
      if (CheckAnswer()) {
        Log->Info(Format(MsgOrderTransferred, fKodObj), tag);
        SetState(dtsFinished);
        closed = true;
      } else {
        Log->Warn(Format(MsgCloseAnswerFailed, fErrorItem), tag);
      }
    } else if (!fErrorItem.empty()) {
      Log->Warn(Format(MsgCloseConnectFailed, fErrorItem), tag);
    }
    if (closed || k == LastAttempt) break;
  }
  // A stop request leaves the order open, without a final state.
  if (!closed && !Terminated()) {
    SetState(dtsFailed);
    throw EThreadError(MsgCloseFailed);
  }
}
