// The order transfer worker: checks one order configuration file, packs the order's
// documents into 7z volumes, opens a transfer at the order service, uploads the volumes
// with retries and closes the order. Progress goes to OnItem (worker thread), state
// changes to OnStateChange (delivered in the main thread while the worker waits).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/uSettings.h"
#include "http/uCommonHttp.h"
#include "transfer/uTransferWorker.h"

class TOptions;
class TLogWriter;

using THybSendThreadState = TSendThreadState;

class THybridApiThread;

// Progress text, called in the worker thread.
using THybItem = std::function<void(THybridApiThread* Sender, const std::string& Item)>;
// State change, called in the main thread while the worker waits for it.
using TStateChangeEvent = std::function<void(THybridApiThread* Sender, THybSendThreadState State)>;

// Progress of the long phases, for a display: bytes done of bytes to do. The last event of
// a phase has Finished set.
enum THybProgressPhase { hppPacking, hppSending };
struct THybProgress {
  THybProgressPhase Phase;
  int64_t Done;
  int64_t Total;
  bool Finished;
};
// Called in the worker thread.
using THybProgressEvent = std::function<void(THybridApiThread* Sender, const THybProgress& Progress)>;

// The transfer log could not be written: its path and the system's reason. Called once per
// order, in the thread that wrote the record.
using THybLogFailureEvent =
    std::function<void(THybridApiThread* Sender, const std::string& Path, const std::string& Reason)>;

// Largest archive volume: 150 MiB.
inline constexpr int64_t HybVolumeSize = 157286400;

class THybridApiThread : public TTransferWorkerOf<THybridApiThread> {
 public:
  // Stop: what ends the worker's waits; the process-wide stop unless a caller has its own.
  THybridApiThread(const std::string& FileName, const TSettings& Settings, bool CreateSuspended,
                   std::stop_token Stop = Platform::StopToken());
  ~THybridApiThread() override;

  const std::string& Hash() const { return fHash; }
  void SetHash(const std::string& Value) { fHash = Value; }
  const std::string& KodObj() const { return fKodObj; }
  // Per-transfer log directory, ending in a separator or empty; the control files go there.
  const std::string& LogsItem() const { return fLogsItem; }
  // 1 when ".ok"/".ko" control files are to be written.
  virtual uint8_t ControlFile() const;

  // Base name of this order's temporary files and the directory they are written to.
  const std::string& TmpFile() const { return fTmpFile; }
  const std::string& TmpAdr() const { return fTmpAdr; }
  // Test seam: a smaller volume size makes a small order span several volumes.
  void SetVolumeSize(int64_t Bytes) { fVolumeSize = Bytes; }

  THybProgressEvent OnProgress;
  THybLogFailureEvent OnLogFailure;

 protected:
  void Started() override;
  void Failed(const std::string& What) override;
  // Only the volumes this transfer wrote are removed: another file that merely shares the
  // base name is not ours.
  void Finished() override;

  // The form of step 1 (open), 2 (one volume, FileName) or 3 (close) of an order.
  THttpRequest StepRequest(int Step, const std::string& Hash, const std::string& FileName) const;
  // One exchange with the order service; true for status 200 with the answer in Body.
  bool SendStep(int Step, const std::string& Hash, const std::string& FileName, std::string* Body, std::string* Err);
  // Packs the order's documents into volumes named Prefix + "_" + thread id + ".7z.NNN";
  // their paths go to fListFiles, also when packing fails part way.
  bool PackFiles(const std::string& Prefix, std::string* Err);

  // The whole transfer; raises to give up, returns quietly after a stop request.
  void Transfer() override;
  void DoProgress(THybProgressPhase Phase, int64_t Done, int64_t Total, bool Finished = false);

  std::unique_ptr<TOptions> fOption;
  std::vector<std::string> fListFiles;
  std::string fTmpAdr;
  std::string fTmpFile;
  std::string fHash;
  std::string fKodObj;
  int32_t fCodeError = 0;
  std::string fTemp;
  std::string fLogsItem;
  std::unique_ptr<TLogWriter> fLog;  // the transfer log; Log points at it
  int64_t fVolumeSize = HybVolumeSize;

 private:
  // The phases of Transfer, in order. Each raises EThreadError to give up; those returning
  // bool give false when a stop request ends the transfer there.
  bool CheckConfiguration();
  bool PackOrder();
  bool OpenTransfer();
  bool SendVolumes(const std::vector<std::string>& Volumes);
  void CloseOrder();
  // Gives up after a failed exchange of step 1, with a fatal record of Text.
  [[noreturn]] void FailOpen(const std::string& Reason, const std::string& Text);
};
