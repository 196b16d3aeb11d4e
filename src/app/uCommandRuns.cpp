#include "app/uCommandRuns.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/uEventHandlers.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uReplaceFile.h"
#include "base/uStrings.h"
#include "upgrade/uUpgrade.h"
#include "config/uVersion.h"

namespace {

const std::string AppTag = "APL";

// The version service offers any text other than our own version as new: there is no ordering.
// A query that fails is not reported, also when it cannot even be prepared (a proxy port that
// is not a number): the transfers go on, and each of them fails for that reason on its own.
void VersionNotice(const TSettings& Settings, TLogWriter& Log) {
  TUpgrade upgrade(Settings);
  bool offered = false;
  try {
    offered = upgrade.TestUpgrades();
  } catch (const std::exception&) {
  }
  if (offered && upgrade.OnlineVersion() != AppVersion)
    Log.Info(Format(MsgNewVersion, upgrade.OnlineVersion()), AppTag);
}

// Result files already claimed in this run: where they go (the folder and the input's name,
// before ".ok", ".ko", ".ok.xml" or ".ko.xml") and the input they belong to.
class TResultNames {
 public:
  // The earlier input that claimed Base, or empty when Base is free (it is claimed now).
  std::string Claim(const std::string& Base, const std::string& Input) {
    for (const auto& [base, input] : fClaimed)
      if (Platform::SamePath(base, Base)) return input;
    fClaimed.emplace_back(Base, Input);
    return "";
  }

 private:
  std::vector<std::pair<std::string, std::string>> fClaimed;
};

// A later input whose result files would replace an earlier input's is refused before
// anything is sent: its own failure line and record, the reason on standard error, and no
// control file, as that name holds the earlier input's outcome.
void RefuseTakenName(TLogWriter& Log, bool Orders, const std::string& Input, const std::string& Base,
                     const std::string& Earlier) {
  const std::string name = Platform::ExtractFileName(Input);
  const std::string reason =
      Format(MsgResultNameTaken, Input, Platform::ExtractFilePath(Platform::ExpandFileName(Base)), Earlier);
  Platform::ConsoleWriteLine(Format(Orders ? MsgOrderFailedConsole : MsgShipmentFailedConsole, name));
  ErrorLine(WithoutCode(reason));
  Log.Error(Format(Orders ? MsgOrderFailed : MsgShipmentFailed, name, reason), AppTag);
}

}  // namespace

void RunUpgradeCommand(const TSettings& Settings, TLogWriter& Log) {
  TUpgrade upgrade(Settings);
  if (upgrade.TestUpgrades() && upgrade.OnlineVersion() != AppVersion) {
    std::string reason;
    if (!upgrade.DownloadUpgrade(&reason)) {
      Log.Error(MsgUpgradeFailed, AppTag);
      Log.Error(reason, AppTag);
    }
  }
}

void RunTransfers(const TSettings& Settings, TLogWriter& Log, const std::vector<std::string>& FileList) {
  VersionNotice(Settings, Log);

  const bool orders = Settings.pType == 1;
  // Every worker is created (suspended) before the first one starts, so all see the same settings.
  std::vector<std::unique_ptr<TThread>> threadList;
  TResultNames resultNames;
  int missingCount = 0;
  for (const auto& path : FileList) {
    if (!Platform::FileExists(path)) {
      std::string text = Format(orders ? MsgOrderFileMissing : MsgShipmentFileMissing, path);
      Log.Error(text, AppTag);
      Platform::ConsoleWriteLine(text);
      ++missingCount;
      continue;
    }
    if (orders) {
      auto worker = std::make_unique<THybridApiThread>(path, Settings, true);
      // Without control files an order leaves no result file to replace.
      if (worker->ControlFile() == 1) {
        const std::string base = worker->LogsItem() + worker->FileOptionName();
        const std::string earlier = resultNames.Claim(base, path);
        if (!earlier.empty()) {
          RefuseTakenName(Log, orders, path, base, earlier);
          continue;
        }
      }
      InstallHandlers(*worker, Log);
      threadList.push_back(std::move(worker));
    } else {
      auto worker = std::make_unique<TKalvioApiThread>(path, Settings.UserName, Settings.Password, Settings, true);
      const std::string base = worker->ResultDir() + worker->FileOptionName();
      const std::string earlier = resultNames.Claim(base, path);
      if (!earlier.empty()) {
        RefuseTakenName(Log, orders, path, base, earlier);
        continue;
      }
      InstallHandlers(*worker, Log);
      worker->Log = &Log;
      worker->LogTag = AppTag;
      threadList.push_back(std::move(worker));
    }
  }
  if (missingCount == static_cast<int>(FileList.size())) {
    Log.Error(orders ? MsgNoOrderFileLeft : MsgNoShipmentFileLeft, AppTag);
    return;
  }
  // Strictly one after another: the next starts only once the previous has ended and is gone.
  for (auto& worker : threadList) {
    worker->Start();
    worker->WaitFor();
    worker.reset();
  }
}
