#include "app/uEntry.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "cmdline/uCommandLine.h"
#include "app/uCommandRuns.h"
#include "app/uEventHandlers.h"
#include "base/uErrors.h"
#include "config/uFunction.h"
#include "config/uFunctionIO.h"
#include "app/uHelpText.h"
#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "base/uStrings.h"
#include "config/uVersion.h"

namespace {

const std::string AplTag = "APL";
const std::string LogFilePattern = "_pid_{pid}.{number}.{tag}.log";
constexpr size_t MaxCredentialLength = 30;

// ---- reading the parsed options ----------------------------------------------------------
class TOptionTests {
 public:
  explicit TOptionTests(const TOptionParser& Parser) : fParser(Parser) {}
  const TOption* Find(const std::string& Key) const {
    TOption* o = nullptr;
    return fParser.TryGetValue(Key, o) ? o : nullptr;
  }
  bool Switch(const std::string& Key) const {
    auto* o = Find(Key);
    return o && o->Switch() == "-";
  }
  bool Value(const std::string& Key) const {
    auto* o = Find(Key);
    return o && o->Flag() == "=";
  }
  bool Word(const std::string& Key) const {
    auto* o = Find(Key);
    return o && o->Flag().empty();
  }
  std::string Text(const std::string& Key) const {
    auto* o = Find(Key);
    return o ? o->AsString() : std::string();
  }

 private:
  const TOptionParser& fParser;
};

// "0" switches off, "1" on; anything else leaves it on.
uint8_t ZeroOrOne(const TOptionTests& Options, const std::string& Key) {
  if (Options.Value(Key)) {
    std::string v = Options.Text(Key);
    if (v == "0") return 0;
  }
  return 1;
}

// The parser's own account of the options the client knows, for the debug records. Values
// of the password and of the proxy (which may hold one) are not written out, and unknown
// names are left out: a password split by a blank would otherwise show up as a name.
void LogCommandLine(const TOptionParser& Parser, TLogWriter& Log) {
  static const char* const Known[] = {"orvel", "kalvio", "upgrade", "d", "f", "k", "l", "ln",
                                      "lf", "lfn", "p", "t", "u", "x", "test"};
  std::vector<std::string> lines;
  Parser.Debug(lines);
  size_t i = 0;
  for (const TOption& option : Parser) {
    if (i >= lines.size()) break;
    std::string line = lines[i++];
    std::string key = AsciiLower(option.Name());
    bool known = false;
    for (const char* k : Known) known = known || key == k;
    if (!known) continue;
    auto* text = dynamic_cast<const TStringOption*>(&option);
    if ((key == "p" || key == "x") && text && !text->Params().empty()) {
      std::string values = "Values[" + text->ValuesText() + "]";
      if (!EndsWith(line, values)) continue;
      line = line.substr(0, line.size() - values.size()) + "Values[*****]";
    }
    Log.Debug(line, AplTag);
  }
}

// A reason the run ends without doing its work: in the log as the run records it, and on
// standard error, so that a caller sees it without reading the log.
void SayWhy(TLogWriter& Log, TLogLevel Level, const std::string& Text) {
  if (Level == TLogLevel::llError)
    Log.Error(Text, AplTag);
  else
    Log.Warn(Text, AplTag);
  ErrorLine(Text);
}

// The command line as the entry routine receives it: an argument vector (Linux), or the
// process's whole line with the program path in front (Windows).
struct TCommandLineSource {
  bool Whole = false;
  std::string Line;
  std::vector<std::string> Args;

  void Parse(TOptionParser& Parser) const {
    if (Whole)
      Parser.Parse(Line);
    else
      Parser.ParseArguments(Args);
  }
  // The arguments alone, without the program path, for what the caller wrote by hand.
  void ParseArgumentsOnly(TOptionParser& Parser) const {
    if (Whole)
      Parser.Parse(Platform::CommandLineArguments(Line));
    else
      Parser.ParseArguments(Args);
  }
  bool HasArguments() const { return Whole ? !Platform::CommandLineArguments(Line).empty() : !Args.empty(); }
};

// "--help", "-h", "-?", "/?" and their like: a help name written with a switch and no flag.
bool AsksForHelp(const TOptionParser& Arguments) {
  for (const TOption& o : Arguments) {
    const std::string key = AsciiLower(o.Name());
    if (o.Given() && !o.Switch().empty() && o.Flag().empty() && (key == "help" || key == "h" || key == "?")) return true;
  }
  return false;
}

// Says what in the arguments will not be used: each option that takes a value but was written
// without "=" ("-f o.cfg", "-u jan"), and a missing or unknown command word. A word is named
// only when it stands before every option that may carry a secret or has lost its value, so
// that no piece of a password written apart from its option ("-p heslo") is ever repeated.
void SayWhatIsNotUsed(const TOptionParser& Arguments, bool HasCommand, TLogWriter& Log) {
  static const char* const ValueOptions[] = {"d", "f", "k", "lf", "p", "t", "u"};
  int32_t guard = INT32_MAX;
  for (const TOption& o : Arguments) {
    if (!o.Given()) continue;
    const std::string key = AsciiLower(o.Name());
    if (key == "p" || key == "x") guard = std::min(guard, o.Order());
    if (o.Switch().empty()) continue;
    bool valueOption = false;
    for (const char* v : ValueOptions) valueOption = valueOption || key == v;
    if (!valueOption || o.Flag() == "=" || (key == "f" && o.Flag() == ":")) continue;
    guard = std::min(guard, o.Order());
    SayWhy(Log, TLogLevel::llWarning, Format(MsgOptionWithoutValue, o.Switch() + o.Name() + o.Flag(), "-" + o.Name()));
  }
  if (HasCommand) return;
  const TOption* word = nullptr;
  for (const TOption& o : Arguments)
    if (o.Given() && o.Switch().empty() && o.Flag().empty() && o.Order() < guard && (!word || o.Order() < word->Order()))
      word = &o;
  SayWhy(Log, TLogLevel::llWarning, word ? Format(MsgUnknownCommand, word->Name()) : MsgNoCommand);
}

struct TEntryState {
  TSettings Settings;
  std::unique_ptr<TLogWriter> Log;
  std::vector<std::string> FileList;
};

// Places the application log from -l, -ln and -lfn; false when its folder cannot be made.
bool PlaceAppLog(const TOptionTests& Options, TSettings& Settings, std::string* Err) {
  Settings.LogApl = std::string("logs") + Platform::PathDelim;
  if (Options.Switch("l")) {
    Settings.LogApl = Options.Text("l");
    if (!Platform::DirectoryExists(Settings.LogApl) && !Platform::CreateDir(Settings.LogApl)) {
      *Err = Format(MsgDirNotCreated, Settings.LogApl);
      return false;
    }
  }
  if (Options.Switch("ln")) Settings.LogAplName = Options.Text("ln");
  if (Options.Switch("lfn")) Settings.LogItemName = Options.Text("lfn");
  return true;
}

std::unique_ptr<TLogWriter> OpenAppLog(const TSettings& Settings) {
  TLogWriterConfig config;
  config.Directory = Settings.LogApl;
  config.FileNamePattern = FileNameTag(Settings.LogAplName) + LogFilePattern;
  config.MaxFiles = 1;
  config.MinLevel = Settings.LogAplName.empty() ? TLogLevel::llInfo : TLogLevel::llDebug;
  config.OnWriteFailure = ReportAppLogFailure;
  return std::make_unique<TLogWriter>(config);
}

// Without arguments the help waits for Enter, as for someone who started the program by
// hand; asked for by a help option it does not, so that a script asking for it goes on.
// True when the help was the whole run.
bool ShowHelpIfAsked(bool HasArguments, const TOptionParser& Arguments, TLogWriter& Log) {
  if (HasArguments && !AsksForHelp(Arguments)) return false;
  std::string help = Format(MsgHelp, AppVersion, AppBuildDate);
  Log.Warn(help, AplTag);
  Platform::ConsoleWriteLine(help);
  if (!HasArguments) {
    std::string line;
    Platform::ConsoleReadLine(line, Platform::StopToken());
  }
  return true;
}

// The settings the command line gives as they are: proxy, account, folders, test services.
void ReadSettings(const TOptionTests& Options, TSettings& Settings) {
  Settings.ProxyUse = false;
  if (Options.Switch("x")) {
    std::string protocol, path, query;
    ParseURL(Options.Text("x"), protocol, Settings.ProxyUser, Settings.ProxyPassword, Settings.ProxyHost,
             Settings.ProxyPort, path, query);
    Settings.ProxyUse = !Settings.ProxyHost.empty();
  }

  if (Options.Value("u")) Settings.UserName = Utf16Left(StripTags(Trim(Options.Text("u"))), MaxCredentialLength);
  if (Options.Value("p")) Settings.Password = Utf16Left(StripTags(Trim(Options.Text("p"))), MaxCredentialLength);

  Settings.Temp = Platform::ProgramDirectory() + "tmp";
  if (Options.Value("t")) Settings.Temp = Trim(Options.Text("t"));

  Settings.LogItem.clear();
  // An empty -lf names no folder: taken literally it would be the file system's root, where
  // control files and transfer logs would be lost without a word. It counts as not given.
  if (Options.Value("lf") && !Trim(Options.Text("lf")).empty())
    Settings.LogItem = Trim(Options.Text("lf")) + Platform::PathDelim;

  Settings.TestUrl = Options.Switch("test");
}

bool MakeFolder(const std::string& Dir, std::string* Err) {
  if (Platform::DirectoryExists(Dir) || Platform::CreateDir(Dir)) return true;
  *Err = Format(MsgDirNotCreated, Dir);
  return false;
}

// The folder of temporary files, and the one of transfer logs when -lf names one.
bool MakeWorkFolders(const TSettings& Settings, std::string* Err) {
  if (!MakeFolder(Settings.Temp, Err)) return false;
  return Settings.LogItem.empty() || MakeFolder(Settings.LogItem, Err);
}

// A shipment needs the account; each missing part is said. False ends the run.
bool CheckShipmentAccount(const TSettings& Settings, TLogWriter& Log) {
  bool noUser = Trim(Settings.UserName).empty();
  bool noPassword = Trim(Settings.Password).empty();
  if (noUser) SayWhy(Log, TLogLevel::llWarning, MsgNoUserName);
  if (noPassword) SayWhy(Log, TLogLevel::llWarning, MsgNoPassword);
  return !noUser && !noPassword;
}

// The files of -f: a list after ":", the single value after "=". False when none is named.
bool CollectFiles(const TOptionTests& Options, std::vector<std::string>& Files, std::string* Err) {
  const TOption* f = Options.Find("f");
  if (!f) {
    *Err = MsgNoSwitchF;
    return false;
  }
  if (f->Flag() == ":") {
    for (const auto& v : f->AsStringList()) Files.push_back(v);
  } else if (f->Flag() == "=") {
    // "-f=" without a value names no file.
    if (!f->AsString().empty()) Files.push_back(f->AsString());
  }
  if (Files.empty()) {
    *Err = MsgNoOrderFiles;
    return false;
  }
  return true;
}

// What each command needs before it runs, with the settings that come with it: a shipment
// its account, the upgrade nothing more, an order (and a run without a command) its files.
// False ends the run; its reasons have been said.
bool CheckCommand(const TOptionTests& Options, TSettings& Settings, std::vector<std::string>& Files,
                  TLogWriter& Log) {
  Settings.pType = Options.Word("orvel") ? 1 : 0;
  if (Options.Word("kalvio")) {
    Settings.pType = 2;
    if (!CheckShipmentAccount(Settings, Log)) return false;
    Settings.Duplicate = ZeroOrOne(Options, "d");
  }
  if (Options.Word("upgrade")) {
    Settings.pType = 0;
    return true;
  }

  std::string err;
  if (!CollectFiles(Options, Files, &err)) {
    SayWhy(Log, TLogLevel::llError, err);
    return false;
  }
  Settings.ControleFile = ZeroOrOne(Options, "k");
  return true;
}

// Hands the checked run to its command; a run without a command ends here.
void Dispatch(bool Upgrade, const TCommandRuns& Runs, TEntryState& State) {
  if (Upgrade) {
    if (Runs.Upgrade)
      Runs.Upgrade(State.Settings, *State.Log);
    else
      RunUpgradeCommand(State.Settings, *State.Log);
    return;
  }
  if (State.Settings.pType == 0) return;
  if (Runs.Transfers)
    Runs.Transfers(State.Settings, *State.Log, State.FileList);
  else
    RunTransfers(State.Settings, *State.Log, State.FileList);
}

// Steps from parsing up to the command run; a return is the end of the run.
void RunEntry(const TCommandLineSource& CommandLine, const TCommandRuns& Runs, TEntryState& State) {
  auto parser = std::make_unique<TOptionParser>();
  CommandLine.Parse(*parser);
  TOptionTests options(*parser);

  std::string err;
  if (!PlaceAppLog(options, State.Settings, &err)) {
    // No log exists yet: the console is the only place to say why the run ends.
    Platform::ConsoleWriteLine(err);
    return;
  }
  State.Log = OpenAppLog(State.Settings);
  TLogWriter& Log = *State.Log;

  TOptionParser arguments;
  CommandLine.ParseArgumentsOnly(arguments);
  if (ShowHelpIfAsked(CommandLine.HasArguments(), arguments, Log)) return;

  Log.Info(MsgAppStart, AplTag);
  LogCommandLine(*parser, Log);
  const bool upgrade = options.Word("upgrade");
  SayWhatIsNotUsed(arguments, options.Word("orvel") || options.Word("kalvio") || upgrade, Log);
  ReadSettings(options, State.Settings);
  if (!MakeWorkFolders(State.Settings, &err)) {
    SayWhy(Log, TLogLevel::llError, err);
    return;
  }
  if (State.Settings.TestUrl) Log.Info(MsgTestMode, AplTag);
  if (!CheckCommand(options, State.Settings, State.FileList, Log)) return;

  parser.reset();
  Dispatch(upgrade, Runs, State);
}

int RunMain(const TCommandLineSource& CommandLine, const TCommandRuns& Runs) {
  TEntryState state;
  Platform::ConsoleWriteLine(MsgAppStart);
  Platform::ConsoleWriteLine("");
  try {
    RunEntry(CommandLine, Runs, state);
  } catch (const std::exception& e) {
    Platform::ConsoleWriteLine(std::string(ErrorClassName(e)) + ": " + e.what());
  } catch (...) {
    Platform::ConsoleWriteLine("Exception: unknown error");
  }
  // Closing steps, on every path.
  if (state.Log) state.Log->Info(MsgAppEnd, AplTag);
  state.Log.reset();
  // A stop request (update closing the client) cuts the pause short; the exit status stays 0.
  Platform::SleepUnlessStopped(700, Platform::StopToken());
  return 0;
}

}  // namespace

int ZentrikMain(const std::vector<std::string>& Args, const TCommandRuns& Runs) {
  TCommandLineSource source;
  source.Args = Args;
  return RunMain(source, Runs);
}

int ZentrikMainLine(const std::string& CommandLine, const TCommandRuns& Runs) {
  TCommandLineSource source;
  source.Whole = true;
  source.Line = CommandLine;
  return RunMain(source, Runs);
}
