// Self-upgrade: asks the version service which client version it offers, downloads the
// package, unpacks it into the staging folder "tmpu" beside the program, rewrites the
// package's list into the list of moves and starts the updater `update`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/uSettings.h"
#include "http/uCommonHttp.h"
#include "logging/uLog.h"
#include "platform/uStopRequest.h"
#include "upgrade/uPackageZip.h"

struct TPackagePlan;

class TUpgrade {
 public:
  // Stop ends every wait of the exchanges and the installation; the process-wide stop
  // unless a caller has its own.
  explicit TUpgrade(const TSettings& AOptions, std::stop_token Stop = Platform::StopToken());
  ~TUpgrade();
  TUpgrade(const TUpgrade&) = delete;
  TUpgrade& operator=(const TUpgrade&) = delete;

  // Empties OnlineVersion.
  void Clear();
  // Asks for the offered version; true when the answer names one (then in OnlineVersion).
  bool TestUpgrades();
  // Asks for the version again, downloads the package and installs it. OnlineVersion is
  // empty afterwards. False when an exchange or the installation fails; Err then holds the
  // log record that says why, with the code of the step that failed.
  bool DownloadUpgrade(std::string* Err = nullptr);
  std::string OnlineVersion() const { return fOnlineVersion; }

  // Receiver of the HTTP client's diagnostic lines (error level, tag "APL"); none by default.
  TLogWriter* Log = nullptr;

  // Unpacks the package into the staging folder, installs a new updater it brings, rewrites
  // the list and starts the updater. True for an empty package (nothing done). Whatever an
  // earlier upgrade left in the staging folder goes first; of the package only the list and
  // what it names is unpacked, within the free space and UnpackCap. A package that cannot be
  // unpacked or is too large, that has no list or an empty one, that holds a program for
  // another system, whose list would move a file from outside the staging folder or to
  // outside the installation folder, or that would replace an installed program by a file
  // this machine cannot run is refused before anything outside the staging folder changes,
  // and so is an installation asked to stop before the updater starts: false, the reason in
  // Err, and the staging folder removed.
  bool InstallPackage(const TMemoryStream& Package, std::string* Err = nullptr);
  // Reads the version query's answer; false when it offers no version.
  static bool ParseVersionAnswer(const std::string& Body, std::string& Version);
  // Field Index (from 0) of Text split at Separator; empty beyond the last field.
  static std::string SplitField(const std::string& Text, int Index, const std::string& Separator);

  // Test seams: the installation folder (default: the program's directory, with its
  // trailing separator), the way the updater is started (default: a detached process) and
  // the most a package may hold unpacked.
  std::string InstallDir;
  std::function<bool(const std::string& Program, const std::vector<std::string>& Args)> OnStartUpdater;
  int64_t UnpackCap = PackageSizeCap;

 private:
  bool QueryVersion(const std::string& Url, std::string& Version, std::string* Err);
  bool DownloadPackage(const std::string& Url, std::string& Version, TMemoryStream& Package, std::string* Err);
  void PrepareExchange();
  void HttpLog(const std::string& Text, bool Overwrite);
  bool Unpack(const std::string& PackageFile, const std::string& Dir, TPackagePlan& Plan, std::string* Err);
  bool HandOver(const TPackagePlan& Plan, const std::string& Dir, std::string* Err);
  std::string ServiceUrl() const;
  std::string Dir() const;

  TSettings fOptions;
  std::unique_ptr<TCommonHttp> fCommonHttp;
  std::stop_token fStop;
  std::string fOnlineVersion;
};
