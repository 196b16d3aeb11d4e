// Letter service worker: posts one shipment XML file with the user's credentials and the
// duplicate-check switch, reads the XML answer, keeps the raw answer beside the input (or in
// the transfer-log folder) as ".ok.xml" / ".ko.xml", and reports progress and state changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/uCommonHttp.h"
#include "config/uSettings.h"
#include "transfer/uTransferWorker.h"

class TLogWriter;

// The letter thread never enters dtsProcess.
using TKalvioSendThreadState = TSendThreadState;

class TKalvioApiThread;

// Progress text; called in the worker thread, without synchronisation.
using TKalvioItemEvent = std::function<void(TKalvioApiThread* Sender, const std::string& Item)>;
// State change; called in the main thread while the worker waits for it.
using TKalvioStateChangeEvent = std::function<void(TKalvioApiThread* Sender, TKalvioSendThreadState State)>;

// Path of the letter service below the base address.
inline constexpr const char* KalvioApiPath = "/kalvio/kalvioApi.php";

class TKalvioApiThread : public TTransferWorkerOf<TKalvioApiThread> {
 public:
  // FileName: the shipment XML file; User, Passwd: the credentials sent to the service.
  // Settings is copied. With CreateSuspended false the worker starts at once. Stop ends the
  // worker's waits; the process-wide stop unless a caller has its own.
  TKalvioApiThread(const std::string& FileName, const std::string& User, const std::string& Passwd,
                   const TSettings& Settings, bool CreateSuspended, std::stop_token Stop = Platform::StopToken());
  ~TKalvioApiThread() override;

  // Shipment number of an accepted shipment; after a duplicate, the earlier number.
  const std::string& KodObj() const { return fKodObj; }
  // Posting number of an accepted shipment.
  const std::string& KodRR() const { return fKodRR; }
  // The service's error code, 0 until one is read; -35: the shipment was sent before.
  int32_t ErrCode() const { return fCodeError; }
  // Directory the result files go to, with its trailing separator (may be empty).
  const std::string& ResultDir() const { return fLogs; }
  // What went wrong with the result files ("[161]" to "[163]" texts): a file that could not be
  // written or an earlier file of the other outcome that could not be removed. An accepted
  // shipment whose answer could not be stored has the same text as its ErrStr.
  const std::vector<std::string>& ResultErrors() const { return fResultErrors; }

  // Log, LogTag: the receiver of the HTTP client's diagnostic records (see TTransferWorker).

 protected:
  void Transfer() override;
  void Failed(const std::string& What) override;

 private:
  // One exchange with the letter service; true for status 200 with the answer in Body.
  bool SendFile(const std::string& FileName, std::string* Body, std::string* Err);
  // Reads the service's answer into the answer fields, stores it and ends in the final state.
  void TakeAnswer(const std::string& Body);
  // Stores the raw answer as ".ok.xml" (Positive) or ".ko.xml"; raises when it cannot.
  void WriteResult(const std::string& Body, bool Positive);

  std::string fFileXML;
  std::string fLogs;
  std::string fKodObj;
  std::string fKodRR;
  std::string fUser;
  std::string fPasswd;
  int32_t fCodeError = 0;
  std::vector<std::string> fResultErrors;
  TSettings fSettings;
};
