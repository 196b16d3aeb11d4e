#include "updater/uUpdater.h"

namespace {

const std::string BackupSuffix = UpdaterOs::BackupSuffix;
const std::string ListName = "update.list";

bool IsAbsolutePath(const std::string& Path) {
  if (Path.empty()) return false;
  return Path[0] == '/' || Path[0] == '\\' || (Path.size() >= 2 && Path[1] == ':');
}

// Whether Path lies below Root (a folder, ending in a separator) and names something other
// than Root itself; a relative Path is taken in Base, the folder the updater works in.
bool LiesBelow(const std::string& Path, const std::string& Root, const std::string& Base) {
  std::string full = IsAbsolutePath(Path) ? Path : Base + Path;
  if (full.compare(0, Root.size(), Root) != 0) return false;
  std::string rest = full.substr(Root.size());
  if (IsAbsolutePath(rest)) return false;
  bool named = false;
  std::string step;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '/' && rest[i] != '\\') {
      step += rest[i];
      continue;
    }
    if (step == "..") return false;
    if (!step.empty() && step != ".") named = true;
    step.clear();
  }
  return named;
}

// The folder with a separator at its end, of the kind it already uses (Windows paths have "\\").
std::string WithTrailingSlash(const std::string& Folder) {
  if (Folder.empty() || Folder.back() == '/' || Folder.back() == '\\') return Folder;
  return Folder + (Folder.find('\\') != std::string::npos ? "\\" : "/");
}

}  // namespace

std::string SplitField(const std::string& Text, int Index, const std::string& Separator) {
  if (Index < 0) return std::string();
  if (Separator.empty()) return Index == 0 ? Text : std::string();
  std::string rest = Text + Separator;
  for (int i = 0; !rest.empty(); ++i) {
    size_t p = rest.find(Separator);
    if (i == Index) return rest.substr(0, p);
    rest.erase(0, p + Separator.size());
  }
  return std::string();
}

std::string NamePart(const std::string& Path) {
  size_t p = Path.rfind(UpdaterOs::PathDelim);
  return p == std::string::npos ? Path : Path.substr(p + 1);
}

std::string FolderPart(const std::string& Path) {
  size_t p = Path.rfind(UpdaterOs::PathDelim);
  return p == std::string::npos ? std::string() : Path.substr(0, p + 1);
}

std::vector<std::string> SplitTextLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  while (i < Text.size()) {
    char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
    ++i;
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::vector<std::string> ParamsFromCommandLine(const std::string& Line) {
  std::vector<std::string> params;
  size_t i = 0;
  auto blank = [&](size_t At) { return static_cast<unsigned char>(Line[At]) <= ' '; };
  for (bool program = true;; program = false) {
    while (true) {
      while (i < Line.size() && blank(i)) ++i;
      if (i + 1 < Line.size() && Line[i] == '"' && Line[i + 1] == '"')
        i += 2;
      else
        break;
    }
    if (i >= Line.size()) break;
    std::string param;
    while (i < Line.size() && !blank(i)) {
      if (Line[i] == '"') {
        ++i;
        while (i < Line.size() && Line[i] != '"') param += Line[i++];
        if (i < Line.size()) ++i;
      } else {
        param += Line[i++];
      }
    }
    if (!program) params.push_back(param);
  }
  return params;
}

int TUpdater::Run(const std::vector<std::string>& Args) {
  try {
    RunUpdate(Args);
  } catch (const TFatal&) {
    return 1;
  }
  return 0;
}

void TUpdater::Say(const std::string& Text, bool Fatal) {
  fSystem.WriteLine(Text);
  if (Fatal) {
    fSystem.Sleep(FatalPauseMs);
    throw TFatal{};
  }
}

std::string TUpdater::BackupPath(const std::string& Target) const {
  return FolderPart(fClientDir) + NamePart(Target) + BackupSuffix;
}

void TUpdater::RunUpdate(const std::vector<std::string>& Args) {
  const std::string arg = Args.empty() ? std::string() : Args[0];
  const std::string listPath = SplitField(arg, 0, ";");
  fClientDir = SplitField(arg, 1, ";");
  if (!fSystem.PathExists(listPath)) Say("Chyba: neexistuje aktualizační seznam." + listPath, true);
  ReadUpdateList(listPath);
  RefuseMovesOutside(listPath);
  for (size_t i = 0; i < UpdateLines.size(); ++i) ReplaceEntry(UpdateLines[i], i == 0);
  // Reached only when every entry was moved, and the list holds at least one.
  RemoveLeftovers(listPath);
  Say("Hotovo");
}

// Every move goes from the staging folder (the list's) into the client's folder; a list
// that says otherwise is refused before anything is closed or moved.
void TUpdater::RefuseMovesOutside(const std::string& ListPath) {
  const std::string clientDir = WithTrailingSlash(fClientDir);
  const std::string staging = IsAbsolutePath(ListPath) ? FolderPart(ListPath) : clientDir + FolderPart(ListPath);
  for (const auto& line : UpdateLines) {
    const std::string target = SplitField(line, 0, ";"), source = SplitField(line, 1, ";");
    if (target.empty() || source.empty()) continue;  // refused with its own message when its turn comes
    if (!LiesBelow(target, clientDir, clientDir) || !LiesBelow(source, staging, clientDir))
      Say("Syntax: " + NamePart(target) + " StarySoubor NovySoubor\r\nProsím, nespouštět tento soubor na přímo.",
          true);
  }
}

// One entry of the list: the installed file is backed up and the downloaded one moved into
// its place. The first entry closes the client before anything is moved.
void TUpdater::ReplaceEntry(const std::string& Line, bool First) {
  const std::string oldFile = SplitField(Line, 0, ";");
  const std::string newFile = SplitField(Line, 1, ";");
  if (oldFile.empty() || newFile.empty())
    Say("Syntax: " + NamePart(oldFile) + " StarySoubor NovySoubor\r\nProsím, nespouštět tento soubor na přímo.",
        true);
  if (!fSystem.PathExists(newFile))
    Say("Chyba: Buď cílový \"" + oldFile + "\" nebo stažený soubor \"" + newFile + "\" neexistuje.", true);
  if (First) {
    Say("Zavíraní aplikace Zentrik");
    CloseClient(oldFile);
  }
  Say("Vytváří se záloha starého souboru");
  const std::string backupFile = BackupPath(oldFile);
  if (fSystem.PathExists(backupFile)) fSystem.DeleteFile(backupFile);
  bool backedUp = false;
  if (fSystem.PathExists(oldFile)) {
    if (!fSystem.MoveNoReplace(oldFile, backupFile))
      Say("Nepodařilo se vytvořit zálohu souboru \"" + backupFile + "\" z \"" + oldFile + "\"", true);
    backedUp = true;
    Say("Hotovo.");
  }
  Say("Přesunutí stáhnutého souboru do požadovaného adresáře");
  if (!fSystem.MoveNoReplace(newFile, oldFile)) {
    // Never leave the client missing under its own name.
    if (backedUp) fSystem.MoveNoReplace(backupFile, oldFile);
    Say("Chyba při přesunutí \"" + newFile + "\" do \"" + oldFile + "\"", true);
  }
  if (backedUp) fSystem.CarryExecuteBits(backupFile, oldFile);
}

// The backups, the downloaded files, the list and its folder.
void TUpdater::RemoveLeftovers(const std::string& ListPath) {
  for (const auto& line : UpdateLines) {
    fSystem.DeleteFile(BackupPath(SplitField(line, 0, ";")));
    fSystem.DeleteFile(SplitField(line, 1, ";"));
  }
  fSystem.DeleteFile(FolderPart(ListPath) + ListName);
  fSystem.RemoveDir(FolderPart(ListPath));
}

void TUpdater::ReadUpdateList(const std::string& Path) {
  std::string bytes;
  // A list that cannot be read is as good as missing.
  if (!fSystem.ReadFile(Path, bytes)) Say("Chyba: neexistuje aktualizační seznam." + Path, true);
  UpdateLines = SplitTextLines(bytes);
  if (UpdateLines.empty() || UpdateLines.back().empty()) Say("Chyba: aktualizační soubor je prázdný.", true);
}

void TUpdater::CloseClient(const std::string& Client) {
  const int self = UpdaterOs::OwnPid();
  for (const auto& p : fSystem.ListProcesses()) {
    if (p.Pid == self || p.ExePath.empty()) continue;
    if (p.ExePath == Client || p.ExePath == NamePart(Client)) CloseClientProcess(p.Pid);
  }
}

void TUpdater::CloseClientProcess(int Pid) {
  std::string title = fSystem.ProcessTitle(Pid);
  if (title.size() > 255) title.resize(255);
  Say("Ukončení \"" + title + "\"");
  int elapsed = 0;
  do {
    if (elapsed % ResendMs == 0) fSystem.RequestEnd(Pid);
    fSystem.Sleep(PollMs);
    elapsed += PollMs;
    Say("Ukončení \"" + title + "\", čekání: " + std::to_string((CloseTimeoutMs - elapsed) / 1000) + " sekund.");
  } while (fSystem.ProcessRunning(Pid) && elapsed < CloseTimeoutMs);
  if (fSystem.ProcessRunning(Pid)) Say("Chyba: Nejde ukončit aplikace " + title, true);
}
