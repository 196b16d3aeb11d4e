#include "upgrade/uUpgrade.h"

#include <algorithm>
#include <atomic>

#include "base/uStrings.h"
#include "config/uServiceUrls.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "upgrade/uPackageCheck.h"
#include "upgrade/uPackageList.h"
#include "upgrade/uPackagePaths.h"

namespace {

const std::string VersionPath = "/zentrik/version/";
const std::string AppType = "zentrik_w";
const std::string StagingName = "tmpu";
const std::string ListName = "update.list";
const std::string UpdaterName = std::string("update") + Platform::ExeSuffix;

bool Fail(std::string* Err, const std::string& Record) {
  if (Err) *Err = Record;
  return false;
}

// The record of a failed step. Once a stop is asked for, the failure is only its consequence.
bool StepFailed(const std::stop_token& Stop, std::string* Err, const std::string& Msg, const std::string& Reason) {
  return Fail(Err, Stop.stop_requested() ? MsgUpgradeStopped : Format(Msg, Reason));
}

// Removes a file or a folder when the scope ends unless released, so that no way out of an
// installation leaves the downloaded package or a half-made staging folder behind.
class TRemoveOnExit {
 public:
  explicit TRemoveOnExit(std::string Path) : fPath(std::move(Path)) {}
  ~TRemoveOnExit() {
    if (!fPath.empty()) Platform::RemoveTree(fPath);
  }
  TRemoveOnExit(const TRemoveOnExit&) = delete;
  TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;
  void Release() { fPath.clear(); }

 private:
  std::string fPath;
};

// Writes the package into a new, uniquely named file in the temporary folder.
bool StorePackage(const TMemoryStream& Package, std::string& FileName, std::string* Err) {
  static std::atomic<int> counter{0};
  const std::string dir = Platform::TempDirectory();
  for (int i = 0; i <= 1000; ++i) {
    FileName = dir + "zentrik-upgrade-" + IntToStr(Platform::ProcessId()) + "-" + IntToStr(Platform::MonotonicMs()) +
               "-" + IntToStr(counter++) + ".zip";
    if (Platform::FileExists(FileName) || Platform::DirectoryExists(FileName)) continue;
    std::string why;
    if (Platform::WriteFile(FileName, Package.Bytes, &why)) return true;
    Platform::DeleteFile(FileName);
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeFileNotWritten, FileName, why)));
  }
  return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeNoTempFile, dir)));
}

// An empty staging folder: whatever an earlier upgrade left there goes first.
bool PrepareStaging(const std::string& Staging, std::string* Err) {
  if (!Platform::RemoveTree(Staging))
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeDirNotCleared, Staging)));
  if (!Platform::ForceDirectories(Staging))
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeDirNotCreated, Staging, Platform::LastErrorText())));
  return true;
}

// Puts the updater the package brings in place of the installed one.
bool InstallUpdater(const std::string& Staged, const std::string& Installed, std::string* Err) {
  std::string why;
  if (!Platform::CopyFile(Staged, Installed, &why))
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeFileNotCopied, Staged, Installed, why)));
  if (!Platform::DeleteFile(Staged))
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeFileNotDeleted, Staged, Platform::LastErrorText())));
  return true;
}

}  // namespace

TUpgrade::TUpgrade(const TSettings& AOptions, std::stop_token Stop)
    : fOptions(AOptions), fCommonHttp(std::make_unique<TCommonHttp>()), fStop(std::move(Stop)) {
  fCommonHttp->Stop = fStop;
}

TUpgrade::~TUpgrade() {
  fCommonHttp.reset();
  Clear();
}

void TUpgrade::Clear() { fOnlineVersion.clear(); }

std::string TUpgrade::ServiceUrl() const {
  // Always the production service: the version service has no test instance.
  return ServiceBaseUrl(false) + VersionPath;
}

std::string TUpgrade::Dir() const {
  // The program's own folder rather than the current one: a client started from another
  // folder would otherwise stage there and start an updater that is not beside it, and the
  // updater finds the running client by this very path.
  return InstallDir.empty() ? Platform::ProgramDirectory() : Platform::IncludeTrailingPathDelimiter(InstallDir);
}

bool TUpgrade::TestUpgrades() {
  Clear();
  std::string version;
  if (!QueryVersion(ServiceUrl(), version, nullptr)) return false;
  fOnlineVersion = version;
  return true;
}

bool TUpgrade::DownloadUpgrade(std::string* Err) {
  Clear();
  std::string version;
  TMemoryStream package;
  if (!DownloadPackage(ServiceUrl(), version, package, Err)) return false;
  return InstallPackage(package, Err);
}

void TUpgrade::HttpLog(const std::string& Text, bool /*Overwrite*/) {
  if (Log) Log->Error(Text, "APL");
}

void TUpgrade::PrepareExchange() {
  fCommonHttp->SetOptions(fOptions.ProxyUse, fOptions.ProxyHost, fOptions.ProxyPort, fOptions.ProxyUser,
                          fOptions.ProxyPassword);
  fCommonHttp->SetCaFile(ServiceCaFile());
  fCommonHttp->OnLog = [this](const std::string& Text, bool Overwrite) { HttpLog(Text, Overwrite); };
  fCommonHttp->ClearMime(true);
}

bool TUpgrade::QueryVersion(const std::string& Url, std::string& Version, std::string* Err) {
  THttpClient http;
  TMemoryStream answer;
  PrepareExchange();
  fCommonHttp->SetMime("type", "4");
  fCommonHttp->SetMime("version", "");
  fCommonHttp->SetMime("apltype", AppType);
  if (!fCommonHttp->DownloadPage(http, Url, hmPOST, answer)) return Fail(Err, fCommonHttp->GetLastErrorMsg());
  return ParseVersionAnswer(answer.Bytes, Version) || Fail(Err, MsgUpgradeNoVersion);
}

bool TUpgrade::DownloadPackage(const std::string& Url, std::string& Version, TMemoryStream& Package, std::string* Err) {
  std::string why;
  if (!QueryVersion(Url, Version, &why)) return StepFailed(fStop, Err, MsgUpgradeDownloadFailed, why);
  THttpClient http;
  PrepareExchange();
  fCommonHttp->SetMime("type", "5");
  fCommonHttp->SetMime("version", Version);
  fCommonHttp->SetMime("apltype", AppType);
  if (fCommonHttp->DownloadPage(http, Url, hmPOST, Package)) return true;
  Package.Clear();
  return StepFailed(fStop, Err, MsgUpgradeDownloadFailed, fCommonHttp->GetLastErrorMsg());
}

bool TUpgrade::ParseVersionAnswer(const std::string& Body, std::string& Version) {
  Version.clear();
  // Lenient decoding: a byte-order mark stays a character, so such an answer names no version.
  std::u32string text = Utf8ToCodePoints(Trim(CodePointsToUtf8(Utf8ToCodePoints(Body))));
  static const std::u32string prefix = U"Version";
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) return false;
  // The character after the word is a separator of any kind and is skipped.
  if (text.size() > prefix.size() + 1) Version = Trim(CodePointsToUtf8(text.substr(prefix.size() + 1)));
  return true;
}

std::string TUpgrade::SplitField(const std::string& Text, int Index, const std::string& Separator) {
  if (Index < 0) return std::string();
  if (Separator.empty()) return Index == 0 ? Text : std::string();
  std::string rest = Text + Separator;
  int i = 0;
  while (!rest.empty()) {
    size_t p = rest.find(Separator);
    if (i == Index) return rest.substr(0, p);
    rest.erase(0, p + Separator.size());
    ++i;
  }
  return std::string();
}

bool TUpgrade::InstallPackage(const TMemoryStream& Package, std::string* Err) {
  if (Package.Size() == 0) return true;
  const std::string dir = Dir();
  // Named without a final separator, so that a link in its place is removed, never followed.
  const std::string staging = dir + StagingName;
  TRemoveOnExit stagingGuard(staging);
  std::string packageFile;
  if (!StorePackage(Package, packageFile, Err)) return false;
  TRemoveOnExit packageGuard(packageFile);
  Platform::SleepUnlessStopped(500, fStop);
  if (fStop.stop_requested()) return Fail(Err, MsgUpgradeStopped);
  if (!PrepareStaging(staging, Err)) return false;

  TPackagePlan plan;
  if (!Unpack(packageFile, dir, plan, Err)) return false;
  // Nothing outside the staging folder has changed so far, and nothing may change when the
  // package would replace a program by a file that this machine cannot run.
  if (std::string bad = UnrunnableMove(plan.Moves, dir); !bad.empty())
    return Fail(Err, Format(MsgUpgradeRefused, bad));
  // The last point at which giving up leaves the installation as it was.
  if (fStop.stop_requested()) return Fail(Err, MsgUpgradeStopped);
  if (!HandOver(plan, dir, Err)) return false;
  stagingGuard.Release();
  return true;
}

bool TUpgrade::Unpack(const std::string& PackageFile, const std::string& Dir, TPackagePlan& Plan, std::string* Err) {
  const std::string staging = Dir + StagingName;
  TUnpackRules rules;
  rules.MaxBytes = UnpackCap;
  rules.FreeBytes = Platform::FreeDiskSpace(staging);
  rules.Stop = fStop;
  std::vector<std::string> names;
  std::string list, why, foreign;
  // Every entry is looked at before anything is written: a package that is too large, that
  // reaches outside or that holds a program for another system is refused whole.
  auto inspect = [&](const std::string& Name, std::string_view Head, std::string* E) {
    foreign = ForeignProgram(Name, Head);
    return foreign.empty() || Fail(E, foreign);
  };
  if (!ListPackage(PackageFile, rules, names, inspect, &why))
    return foreign.empty() ? StepFailed(fStop, Err, MsgUpgradeUnpackFailed, why) : Fail(Err, Format(MsgUpgradeRefused, foreign));
  const std::string listKey = EntryKey(ListName);
  if (std::none_of(names.begin(), names.end(), [&](const std::string& N) { return EntryKey(N) == listKey; }))
    return Fail(Err, Format(MsgUpgradeRefused, MsgPackageNoList));
  if (!ReadPackageEntry(PackageFile, ListName, ListSizeCap, list, &why, fStop))
    return StepFailed(fStop, Err, MsgUpgradeUnpackFailed, why);
  if (!PlanPackage(list, names, Dir, Plan, &why)) return Fail(Err, Format(MsgUpgradeRefused, why));
  // Only what the list names: anything else would stay in the staging folder for ever.
  rules.Wanted = [&](const std::string& Name) { return PlanWants(Plan, Name); };
  if (!ExtractPackage(PackageFile, staging, rules, &why)) return StepFailed(fStop, Err, MsgUpgradeUnpackFailed, why);
  return true;
}

bool TUpgrade::HandOver(const TPackagePlan& Plan, const std::string& Dir, std::string* Err) {
  const std::string staging = Dir + StagingName + Platform::PathDelim;
  if (Plan.NewUpdater && !InstallUpdater(staging + UpdaterName, Dir + UpdaterName, Err)) return false;
  const std::string listFile = staging + ListName;
  std::string why;
  if (!Platform::WriteFile(listFile, ListText(Plan.Lines), &why))
    return Fail(Err, Format(MsgUpgradeInstallFailed, Format(MsgUpgradeFileNotWritten, listFile, why)));
  // The updater gets the list and the client folder as one argument, then an empty one.
  std::vector<std::string> args{listFile + ";" + Dir, ""};
  if (OnStartUpdater)
    OnStartUpdater(Dir + UpdaterName, args);
  else
    Platform::SpawnDetached(Dir + UpdaterName, args);
  return true;
}
