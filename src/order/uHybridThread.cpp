/*
 * Transfers one order to the order service as a worker thread. The constructor reads the order's
 * options, fixes the volumes' base name and builds a per-order log writer. Transfer then runs the
 * checks, packs the documents into volumes, opens the transfer with step 1 to get a 40-character
 * hash, uploads each volume with step 2 and closes the order with step 3. fHash, fListFiles and
 * fKodObj carry results from one step to the next. Each step returns false only once a stop
 * request is seen; failures are handed to GiveUp.
 */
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

// Every step is posted to this path on the service's base URL; the request's "krok" value picks
// the step.
constexpr const char* CommandPath = "/commandApi/common.php";
// Measured with Utf16Length; a hash of any other length fails the opening.
constexpr size_t HashLength = 40;

// First L + 1 characters of the file name (L: length of its extension with the dot), then the
// creation time as two-digit month and two-digit second, then "0".
std::string TemporaryBaseName(const std::string& FileName) {
  const std::string name = Platform::ExtractFileName(FileName);
  const size_t extLength = Utf16Length(Platform::ExtractFileExt(name));
  const Platform::TDateTime now = Platform::Now();
  // Example: "report.pdf" has ".pdf" (4), so "repor" is kept; in month 03 at second 42 this gives
  // "repor03420". A name without an extension keeps one character.
  return Utf16Left(name, extLength + 1) + Format("%.2d%.2d", now.Month, now.Second) + "0";
}

}  // namespace

THybridApiThread::THybridApiThread(const std::string& FileName, const TSettings& Settings, bool CreateSuspended,
                                   std::stop_token Stop)
    : TTransferWorkerOf(FileName, std::move(Stop)) {
  fOption = std::make_unique<TOptions>(FileName);
  fOption->SetSettings(Settings);
  fTemp = fOption->Temp();
  // With no temporary folder, the volumes' prefix is the bare base name, without a folder.
  fTmpAdr = fTemp.empty() ? std::string() : Platform::IncludeTrailingPathDelimiter(fTemp);
  fTmpFile = TemporaryBaseName(FileName);
  SetState(dtsWaiting);
  // A blank log item falls back to the order file's folder, which is empty for a file named
  // without one.
  fLogsItem = Trim(fOption->LogItem()).empty() ? Platform::ExtractFilePath(FileName)
                                               : Platform::IncludeTrailingPathDelimiter(fOption->LogItem());

  TLogWriterConfig log;
  // An order file named without a directory keeps its transfer log in the program's directory.
  log.Directory = fLogsItem.empty() ? Platform::ProgramDirectory() : fLogsItem;
  log.FileNamePattern = FileNameTag(fOption->LogItemName()) + "_pid_{pid}.{number}.{tag}.log";
  // Without a log item name only one file is kept; otherwise rotation keeps ten files of about 1
  // MB each.
  log.MaxFiles = fOption->LogItemName().empty() ? 1 : 10;
  log.MaxFileSize = 1024000;
  log.Renderer = &TZentrikLogRenderer::RenderLogItem;
  // Debug records are kept too, so the transfer log holds everything logged for this order.
  log.MinLevel = TLogLevel::llDebug;
  // The writer calls this in the logging thread, outside its lock. fLog belongs to this object, so
  // the captured this outlives every call.
  log.OnWriteFailure = [this](const std::string& Path, const std::string& Reason) {
    if (OnLogFailure) OnLogFailure(this, Path, Reason);
  };
  fLog = std::make_unique<TLogWriter>(log);
  // The HTTP client's diagnostic records go to the transfer log too.
  Log = fLog.get();
  // The HTTP client's records use the same tag as this thread's own, so they land in the same
  // file.
  LogTag = fFileOptionName;
  // Every member is set before the thread may start. A suspended worker waits for a later Start
  // call.
  if (!CreateSuspended) Start();
}

// Waits for the thread before the members are destroyed, so Transfer never uses a freed fOption or
// fLog.
THybridApiThread::~THybridApiThread() { WaitFor(); }

uint8_t THybridApiThread::ControlFile() const { return fOption->ControleFile() ? 1 : 0; }

// Without an OnProgress handler the report is dropped.
void THybridApiThread::DoProgress(THybProgressPhase Phase, int64_t Done, int64_t Total, bool Finished) {
  if (OnProgress) OnProgress(this, THybProgress{Phase, Done, Total, Finished});
}

// Step 1 carries the credentials and the order's data. Step 2 carries the hash and the volume,
// passed by its path. Every other step, in practice 3, carries only the hash.
THttpRequest THybridApiThread::StepRequest(int Step, const std::string& Hash, const std::string& FileName) const {
  THttpRequest request{ServiceBaseUrl(fOption->TestUrl()) + CommandPath, hmPOST,
                       {{"krok", IntToStr(Step)}, {"typvystupu", "xml"}}};
  std::vector<TMimePart>& form = request.Form;
  switch (Step) {
    case 1:
      form.push_back({"user", fOption->User()});
      form.push_back({"passwd", fOption->Passwd()});
      form.push_back({"jobzak", fOption->JobZak()});
      form.push_back({"poznamka", fOption->Note()});
      form.push_back({"standzak", fOption->StandZak()});
      form.push_back({"aplikace_info", AppInfo()});
      break;
    case 2:
      form.push_back({"hash", Hash});
      form.push_back({"soubor", FileName, true});
      break;
    default:
      form.push_back({"hash", Hash});
      break;
  }
  return request;
}

// Proxy and CA file are set again before each exchange, and each exchange gets a fresh
// THttpClient. Body and Err must not be null. On failure only Err is written; on success only Body
// is.
bool THybridApiThread::SendStep(int Step, const std::string& Hash, const std::string& FileName, std::string* Body,
                                std::string* Err) {
  fHttp->SetOptions(fOption->ProxyUse(), fOption->ProxyHost(), fOption->ProxyPort(), fOption->ProxyUser(),
                    fOption->ProxyPassword());
  fHttp->SetCaFile(ServiceCaFile());
  const THttpRequest request = StepRequest(Step, Hash, FileName);
  THttpClient client;
  THttpResult result;
  // Progress runs from 0 to the volume's size on disk and ends with a finished report, even when
  // the exchange failed. The callback's second value is not used.
  if (Step == 2) {
    // A volume of 150 MiB takes a while: its upload reports its progress.
    const int64_t size = Platform::FileSize(FileName);
    DoProgress(hppSending, 0, size);
    result = fHttp->Exchange(client, request, [this, size](int64_t Sent, int64_t) { DoProgress(hppSending, Sent, size); });
    DoProgress(hppSending, size, size, true);
  } else {
    result = fHttp->Exchange(client, request);
  }
  if (!result.Ok) {
    *Err = result.Reason;
    return false;
  }
  *Body = std::move(result.Body);
  return true;
}

bool THybridApiThread::PackFiles(const std::string& Prefix, std::string* Err) {
  const std::vector<std::string>& documents = fOption->ListFiles();
  // Volumes are named from Prefix, "_" and the thread id, e.g. "repor03420_4711", and their paths
  // go into fListFiles. Each added document is logged, and the stop token can end packing early.
  const bool ok = PackDocuments(documents, Prefix + "_" + IntToStr(ThreadID()), fVolumeSize, fListFiles, *Err,
                                [this](const std::string& Document) {
                                  Log->Info(Format(MsgFileAdded, Document), fFileOptionName);
                                },
                                StopToken(), {},
                                [this](int64_t Done, int64_t Total) { DoProgress(hppPacking, Done, Total); });
  // The finished report goes out whether or not packing succeeded.
  DoProgress(hppPacking, 0, 0, true);
  return ok;
}

void THybridApiThread::Started() { Log->Info(MsgThreadStart + fFileOptionName, fFileOptionName); }

void THybridApiThread::Failed(const std::string& What) { Log->Error(What, fFileOptionName); }

// fListFiles is empty when packing never ran, so nothing is removed then.
void THybridApiThread::Finished() {
  // Only the volumes this transfer wrote are removed (with their folder): another file that
  // merely shares the base name is not ours.
  RemoveVolumes(fListFiles);
}

void THybridApiThread::Transfer() {
  if (!CheckConfiguration()) return;
  // A stop request ends the transfer without a final state; the clean-up follows.
  if (!PackOrder()) return;
  if (!OpenTransfer()) return;
  // Exactly the volumes the packing wrote, in number order; Finished removes them.
  if (!SendVolumes(fListFiles)) return;
  CloseOrder();
}

bool THybridApiThread::CheckConfiguration() {
  const std::string& tag = fFileOptionName;
  // Init reads the order file; a stop during that read is checked right after.
  fOption->Init(StopToken());
  // A stop while the file was read: no outcome.
  if (Terminated()) return false;
  // Every failure found is logged; the first reason gives the order's failure line, and empty
  // values are named together.
  std::string first, missing;
  // Only the first failure supplies the order's reason: its own Reason, or else its text without
  // the code.
  auto fail = [&](const std::string& Text, const std::string& Reason) {
    Log->Error(Text, tag);
    if (first.empty()) first = Reason.empty() ? WithoutCode(Text) : Reason;
    fCodeError = 1;
  };
  // Empty values are collected with their codes, e.g. "[104] …; [105] …" when user and password
  // are both blank.
  auto lack = [&](const std::string& Text) {
    Log->Error(Text, tag);
    fCodeError = 1;
    missing += (missing.empty() ? "" : "; ") + Text;
  };
  const std::string& reason = fOption->ErrorReason();
  // When the order file itself could not be read (state 1), the empty-value checks are skipped.
  // State 2 names another file in ErrorStr, and the checks still run.
  if (fOption->ErrorSate() == 1) {
    fail(reason.empty() ? Format(MsgConfigNotRead, fOption->FileName())
                        : Format(MsgConfigNotReadBecause, fOption->FileName(), reason),
         reason);
  } else {
    if (fOption->ErrorSate() == 2) {
      fail(reason.empty() ? Format(MsgFileNotRead, fOption->ErrorStr())
                          : Format(MsgFileNotReadBecause, fOption->ErrorStr(), reason),
           reason.empty() ? fOption->ErrorStr() : fOption->ErrorStr() + ": " + reason);
    }
    if (Trim(fOption->User()).empty()) lack(MsgConfigNoUser);
    if (Trim(fOption->Passwd()).empty()) lack(MsgConfigNoPassword);
    if (Trim(fOption->StandZak()).empty()) lack(MsgConfigNoStandZak);
  }
  // A read failure's reason wins over the list of missing values.
  if (fCodeError == 1) GiveUp(first.empty() ? missing : first, MsgConfigError);
  // Reached only when the checks passed; the order's note is logged under code 006.
  Log->Info(Format(MsgPassOn, fOption->Note()), tag);
  return true;
}

bool THybridApiThread::PackOrder() {
  Log->Info(MsgCompress, fFileOptionName);
  Progress(MsgCompress);
  std::string err;
  // The volumes are written under the temporary folder with the base name made in the constructor.
  const bool packed = PackFiles(fTmpAdr + fTmpFile, &err);
  // A stop request ends the packing early: that is no failure.
  if (Terminated()) return false;
  if (!packed) GiveUp(err, Format(MsgCompressFailed, err));
  return true;
}

bool THybridApiThread::OpenTransfer() {
  Log->Info(MsgConnect, fFileOptionName);
  SetState(dtsProcess);
  std::string body, err;
  if (!SendStep(1, "", "", &body, &err)) {
    // An exchange ended by a stop is no failure of the order.
    if (Terminated()) return false;
    FailOpen(err, Format(MsgConnectFailed, err));
  }
  // err is still empty here, because SendStep writes it only on failure, so it can now hold only
  // ReadHash's reason.
  fHash = HybridAnswer::ReadHash(body, err);
  // Example: a 39-character hash with no "popis" gives the reason "HASH přenosu má 39 znaků místo
  // 40".
  if (Utf16Length(fHash) != HashLength) {
    // An answer that names no reason of its own still gets one: "Chyba: " alone helps nobody.
    if (err.empty()) err = HybridAnswer::HashProblem(body, fHash);
    FailOpen(err, Format(MsgAnswerFailed, err));
  }
  Log->Info(Format(MsgHashMade, fHash), fFileOptionName);
  return true;
}

void THybridApiThread::FailOpen(const std::string& Reason, const std::string& Text) {
  // The opening's failures are logged at the Fatal level before GiveUp.
  Log->Fatal(Text, fFileOptionName);
  GiveUp(Reason, Text, true);
}

bool THybridApiThread::SendVolumes(const std::vector<std::string>& Volumes) {
  const std::string& tag = fFileOptionName;
  const int count = static_cast<int>(Volumes.size());
  // j counts from 1 for the "(j/count)" part of the messages.
  for (int j = 1; j <= count && !Terminated(); ++j) {
    const std::string& volume = Volumes[j - 1];
    SetState(dtsSend);
    std::string err;
    // The lambda takes k 0 as the first attempt and any other k as the retry number. err is
    // cleared on each attempt, so after the last one it holds that attempt's reason.
    const bool sent = Repeat([&](int k) {
      const std::string text = k == 0 ? Format(MsgSendVolume, volume, j, count)
                                      : Format(MsgSendVolumeRetry, k, volume, j, count);
      Log->Info(text, tag);
      Progress(text);
      err.clear();
      std::string body;
      if (!SendStep(2, fHash, volume, &body, &err)) {
        Log->Warn(Format(MsgSendVolumeFailed, volume, err), tag);
        return false;
      }
      // Each accepted volume overwrites fKodObj, and step 3's answer overwrites it again.
      if (!HybridAnswer::CheckAnswer(body, fKodObj, err)) {
        Log->Warn(Format(MsgSendAnswerFailed, err), tag);
        return false;
      }
      return true;
    });
    if (!sent) {
      // Retries cut short by a stop are no failure.
      if (Terminated()) return false;
      GiveUp(err, MsgSendVolumesFailed);
    }
  }
  return true;
}

void THybridApiThread::CloseOrder() {
  const std::string& tag = fFileOptionName;
  std::string err;
  // First attempts log at Info and retries at Warn. The state goes back to dtsProcess before each
  // attempt and becomes dtsFinished only on success.
  const bool closed = Repeat([&](int k) {
    err.clear();
    if (k == 0)
      Log->Info(MsgCloseOrder, tag);
    else
      Log->Warn(Format(MsgCloseOrderRetry, k), tag);
    Progress(MsgCloseOrder);
    SetState(dtsProcess);
    std::string body;
    if (!SendStep(3, fHash, "", &body, &err)) {
      // A failed exchange without a reason adds no warning.
      if (!err.empty()) Log->Warn(Format(MsgCloseConnectFailed, err), tag);
      return false;
    }
    if (!HybridAnswer::CheckAnswer(body, fKodObj, err)) {
      Log->Warn(Format(MsgCloseAnswerFailed, err), tag);
      return false;
    }
    Log->Info(Format(MsgOrderTransferred, fKodObj), tag);
    SetState(dtsFinished);
    return true;
  });
  // A stop request leaves the order open, without a final state.
  if (!closed && !Terminated()) GiveUp(err, MsgCloseFailed, true);
}
