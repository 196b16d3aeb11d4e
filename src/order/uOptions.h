// The configuration of one order: reads the order configuration file (key=value lines),
// finds the documents its "soubor" lines name, answers the order's values and passes the
// values of its settings copy on.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "config/uSettings.h"

class TOptions {
 public:
  // An empty FileName means "orvelcmd.cfg" in the program's directory. Nothing is read yet.
  explicit TOptions(const std::string& FileName);

  // Reads and checks the file; ErrorSate() then tells the outcome, ErrorReason() why. A file
  // that cannot be read is state 1, a pattern whose folder cannot be listed state 2.
  // Stop ends the reading of the file (a failure to load it).
  void Init(std::stop_token Stop = {});

  bool ProxyUse() const { return fSettings.ProxyUse; }
  void SetProxyUse(bool Value) { fSettings.ProxyUse = Value; }
  std::string ProxyHost() const { return fSettings.ProxyHost; }
  void SetProxyHost(const std::string& Value) { fSettings.ProxyHost = Value; }
  std::string ProxyPort() const { return fSettings.ProxyPort; }
  void SetProxyPort(const std::string& Value) { fSettings.ProxyPort = Value; }
  std::string ProxyUser() const { return fSettings.ProxyUser; }
  void SetProxyUser(const std::string& Value) { fSettings.ProxyUser = Value; }
  std::string ProxyPassword() const { return fSettings.ProxyPassword; }
  void SetProxyPassword(const std::string& Value) { fSettings.ProxyPassword = Value; }
  bool AplUpdate() const { return fSettings.AplUpdate; }
  void SetAplUpdate(bool Value) { fSettings.AplUpdate = Value; }
  std::string Temp() const { return fSettings.Temp; }
  std::string Log() const { return fSettings.LogApl; }
  std::string LogName() const { return fSettings.LogAplName; }
  std::string LogItem() const { return fSettings.LogItem; }
  std::string LogItemName() const { return fSettings.LogItemName; }
  void SetSettings(const TSettings& Value) { fSettings = Value; }
  // Command-line user name when given, otherwise the first 30 characters of "jmeno".
  std::string User() const;
  // Command-line password when given, otherwise the first 30 characters of "heslo".
  std::string Passwd() const;
  std::string StandZak() const;
  std::string JobZak() const;
  std::string Note() const;
  uint8_t Duplicate() const { return fSettings.Duplicate; }
  void SetDuplicate(uint8_t Value) { fSettings.Duplicate = Value; }
  bool ControleFile() const { return fSettings.ControleFile != 0; }
  bool TestUrl() const { return fSettings.TestUrl; }

  // 0 no error, 1 the configuration file does not exist or cannot be read, 2 its content is
  // not usable.
  uint8_t ErrorSate() const { return fErrorState; }
  // With state 2: the "soubor" value that matched no file (empty when the file had no line).
  const std::string& ErrorStr() const { return fErrorStr; }
  // Paths of the order's documents, in the order found.
  const std::vector<std::string>& ListFiles() const { return fListFiles; }
  const std::string& FileName() const { return fFileName; }

  // Appends the full path of every file directly inside Directory whose name matches Mask,
  // adding 1 to Count for each. Raises EInOutError for an empty or missing Directory.
  void GetFilesAddr(std::vector<std::string>& List, int& Count, const std::string& Directory,
                    const std::string& Mask);

  // With state 1 or 2: why the file could not be loaded, or why the "soubor" line in ErrorStr
  // named no document, when there is more to say than that (empty otherwise).
  const std::string& ErrorReason() const { return fErrorReason; }
  // Path names the order file itself (the same path, or the same file through a link).
  bool IsOrderFile(const std::string& Path) const;
  // A file of the client's own that a pattern never picks up: the order file, a log of ours,
  // a control or result file, a volume in the temporary folder.
  bool IsOwnFile(const std::string& Path) const;

 private:
  bool LoadConf(std::stop_token Stop);
  bool ParseConf();
  std::string GetConfValue(const std::string& Key) const;

  std::vector<std::string> fConfList;
  std::vector<std::string> fListFiles;
  std::string fFileName;
  TSettings fSettings;
  uint8_t fErrorState = 0;
  std::string fErrorStr;
  std::string fErrorReason;
};
