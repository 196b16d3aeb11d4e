// Version check, package download and hand-off without a server: the answer rule, the list
// rewriting, and extraction of good, hostile and oversized packages built here with
// libarchive. The exchanges are in uUpgradeService_test.cpp.
#include "upgrade/uUpgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "platform/uExecutable.h"
#include "platform/uPlatform.h"
#include "platform/uStopRequest.h"
#include "uProgramFixtures.h"
#include "uTestSupport.h"
#include "uUpgradeFixtures.h"
#include "upgrade/uPackageList.h"
#include "upgrade/uPackageZip.h"

using namespace TestSupport;

namespace {

// ---- the version answer -------------------------------------------------------------------

TEST(UpgradeVersionAnswer, EighthCharacterSkippedMarkKept) {
  // The body must start, after leading blanks and line ends, with "Version" in exactly that case.
  // The character after it is skipped whatever it is, even a two-byte one, and the rest is trimmed
  // but not cut at a line end. A byte order mark or markup before the word refuses the body. An
  // invalid byte is replaced rather than refused, and a bare "Version" succeeds with an empty
  // version.
  struct TCase {
    std::string Body;
    bool Ok;
    std::string Version;
  } cases[] = {
      {"\r\nVersion: 1.0.6\r\n", true, "1.0.6"},
      {"Version=1.0.6", true, "1.0.6"},
      {"Version 1.0.6", true, "1.0.6"},
      {"Version1.0.6", true, ".0.6"},
      {"Version\xC4\x8D" "1.0.6", true, "1.0.6"},  // a two-byte eighth character goes whole
      {" \t Version:   1.0.6 \x01", true, "1.0.6"},
      {"Version: 1.0.6\r\nBuild: 7", true, "1.0.6\r\nBuild: 7"},
      {"Version", true, ""},
      {"Version:", true, ""},
      {"Version: 1.0\xFF", true, "1.0\xEF\xBF\xBD"},  // invalid UTF-8 is decoded leniently
      {"version 1.0.6", false, ""},
      {"\xEF\xBB\xBFVersion: 1.0.6", false, ""},
      {"Versio", false, ""},
      {"", false, ""},
      {"<html>Version: 1.0.6</html>", false, ""},
  };
  for (const auto& c : cases) {
    // v starts as "stale", so each case also shows that the output is always written and is
    // emptied on refusal.
    std::string v = "stale";
    EXPECT_EQ(TUpgrade::ParseVersionAnswer(c.Body, v), c.Ok) << c.Body;
    EXPECT_EQ(v, c.Version) << c.Body;
  }
}

TEST(UpgradeSplitField, FieldsAtTheSeparator) {
  // Fields count from 0. An index past the last field or below 0 gives an empty text, and empty
  // fields between doubled separators count: "a;;b" has "b" at index 2. The separator may be
  // longer than one character.
  struct TCase {
    std::string Text;
    int Index;
    std::string Sep;
    std::string Expected;
  } cases[] = {
      {"a;b", 0, ";", "a"}, {"a;b", 1, ";", "b"},   {"a;b", 2, ";", ""},      {"abc", 0, ";", "abc"},
      {"", 0, ";", ""},     {"a;;b", 1, ";", ""},   {"a;;b", 2, ";", "b"},    {"a;b;", 2, ";", ""},
      {";", 1, ";", ""},    {"a::b", 1, "::", "b"}, {"a;b", -1, ";", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TUpgrade::SplitField(c.Text, c.Index, c.Sep), c.Expected) << '"' << c.Text << "\" " << c.Index;
}

TEST(UpgradeListLine, ApplicationLinesBecomeMoves) {
  // Only a line that begins exactly with lower-case "apl" and one space is rewritten, as
  // "installed;staged". The installed part is the trimmed second field under the folder and the
  // staged part the trimmed first field under the folder's "tmpu/". For "apl  a.dll ; b.dll  "
  // this gives "/opt/zentrik/b.dll;/opt/zentrik/tmpu/a.dll". Fields after the second are dropped;
  // any other line passes unchanged.
  const std::string dir = "/opt/zentrik/";
  struct TCase {
    std::string Line;
    std::string Expected;
  } cases[] = {
      {"apl zentrik;zentrik", "/opt/zentrik/zentrik;/opt/zentrik/tmpu/zentrik"},
      {"apl  a.dll ; b.dll  ", "/opt/zentrik/b.dll;/opt/zentrik/tmpu/a.dll"},
      {"apl a;b;ignored;too", "/opt/zentrik/b;/opt/zentrik/tmpu/a"},
      {"apl a", "/opt/zentrik/;/opt/zentrik/tmpu/a"},  // the folder itself: refused when installing
      {"apl lib/x.so;lib/x.so", "/opt/zentrik/lib/x.so;/opt/zentrik/tmpu/lib/x.so"},
      {"Apl a;b", "Apl a;b"},
      {"apla;b", "apla;b"},
      {"apl\ta;b", "apl\ta;b"},
      {" apl a;b", " apl a;b"},
      {"/srv/x;/srv/tmpu/x", "/srv/x;/srv/tmpu/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteListLine(c.Line, dir), c.Expected) << c.Line;
}

// ---- extraction ----------------------------------------------------------------------------

TEST(UpgradeExtract, UnpacksFoldersAndReplacesFiles) {
  TTempDir tmp;
  // "./" names the folder itself, which is there already.
  std::string zip = tmp.Write("p.zip", MakeZip({D("./"), F("update.list", "apl a;a\r\n"), D("lib/"),
                                                F("lib/deep/x.so", "x"), F("a", "new a"), L("lib/current", "deep/x.so")}));
  tmp.Write("out/a", "old a");
  std::string err;
  // Default rules; on failure err holds the reason shown with the assertion.
  ASSERT_TRUE(ExtractPackage(zip, tmp / "out", TUnpackRules(), &err)) << err;
  EXPECT_EQ(ReadText(tmp / "out/a"), "new a");
  EXPECT_EQ(ReadText(tmp / "out/lib/deep/x.so"), "x");
  EXPECT_EQ(ReadText(tmp / "out/lib/current"), "x");  // a link that stays inside is kept
  // Only top-level names are listed: "lib" holds the nested file and the link, and the "./" entry
  // added nothing of its own.
  EXPECT_EQ(ListNames(tmp / "out"), (std::vector<std::string>{"a", "lib", "update.list"}));

  // A target folder reached through a link on disk is fine; only links inside are guarded.
  Platform::ForceDirectories(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "via");
  // The "stage" folder below the link did not exist before; extraction creates it through the
  // link.
  ASSERT_TRUE(ExtractPackage(zip, tmp / "via/stage", TUnpackRules(), &err)) << err;
  EXPECT_EQ(ReadText(tmp / "real/stage/a"), "new a");
}

TEST(UpgradeExtract, RefusesEntriesThatWouldLandOutside) {
  struct TCase {
    const char* Name;
    std::vector<TZipEntry> Entries;  // "{out}" stands for the sibling folder that must stay empty
  } cases[] = {
      {"absolute path", {F("update.list", "x"), F("{out}/abs.txt", "evil")}},
      {"dot-dot step", {F("../outside/dots.txt", "evil")}},
      {"dot-dot inside a path", {F("lib/../../outside/dots.txt", "evil")}},
      {"backslash dot-dot step", {F("..\\outside\\dots.txt", "evil")}},
      {"link to an absolute folder, then a file through it", {L("evil", "{out}"), F("evil/through.txt", "evil")}},
      {"link climbing out, then a file through it", {L("evil", "../outside"), F("evil/through.txt", "evil")}},
      {"link climbing out from a sub-folder", {D("sub/"), L("sub/evil", "../../outside/x")}},
      {"link to a link's parent", {L("here", "."), L("up", "here/.."), F("up/outside/through.txt", "evil")}},
      {"a file in place of the (empty) folder itself", {F(".", "evil")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir tmp;
    Platform::ForceDirectories(tmp / "outside");
    tmp.Write("outside/victim", "untouched");
    Platform::ForceDirectories(tmp / "stage");  // as the installation makes it
    std::vector<TZipEntry> entries = c.Entries;
    for (auto& e : entries)
      for (auto* s : {&e.Name, &e.Data})
        if (auto p = s->find("{out}"); p != std::string::npos) s->replace(p, 5, tmp / "outside");
    std::string zip = tmp.Write("p.zip", MakeZip(entries));
    std::string err;
    EXPECT_FALSE(ExtractPackage(zip, tmp / "stage", TUnpackRules(), &err));
    EXPECT_FALSE(err.empty());
    // Whatever the entry tries, the outside folder keeps only its victim file, unchanged, and the
    // staging folder made beforehand is still there.
    EXPECT_EQ(ListNames(tmp / "outside"), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadText(tmp / "outside/victim"), "untouched");
    EXPECT_TRUE(Platform::DirectoryExists(tmp / "stage"));
  }
}

TEST(UpgradeExtract, DamagedOrMissingArchiveFails) {
  TTempDir tmp;
  // Bytes that do not compress, so that the cut falls inside the entry's data.
  std::string noise;
  // A fixed-seed recurrence, so the same 20000 bytes come on every run; only the top byte of each
  // 32-bit state is kept.
  for (uint32_t x = 12345; noise.size() < 20000;) noise += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string zip = MakeZip({F("update.list", noise)});
  // Half of the archive: the entry's data is cut off partway, along with everything stored after
  // it.
  std::string cut = tmp.Write("cut.zip", zip.substr(0, zip.size() / 2));
  std::string junk = tmp.Write("junk.zip", "this is not a zip archive");
  EXPECT_FALSE(ExtractPackage(cut, tmp / "a", TUnpackRules(), nullptr));
  EXPECT_FALSE(ExtractPackage(junk, tmp / "b", TUnpackRules(), nullptr));
  // A path with no file fails too; a null error pointer is accepted in all three calls.
  EXPECT_FALSE(ExtractPackage(tmp / "none.zip", tmp / "c", TUnpackRules(), nullptr));
}

// Within the limits and at them a package unpacks; beyond them it stops, whether its entries
// declare too much or hold more than they declare. Nothing beyond the limit reaches the disk.
TEST(UpgradeExtract, HoldsThePackageToItsLimits) {
  const int64_t MiB = 1 << 20;
  // The one-byte list adds to the 2 MiB of zeros, which is why the messages report 2 * MiB + 1
  // bytes.
  const std::string twoMiB = MakeZip({F("update.list", "x"), Z("zeros", 2 * MiB)});
  // The "zeros" entry is made to claim 10 bytes while holding 4 MiB, so only counting while
  // writing can catch it.
  const std::string lying = DeclareSize(MakeZip({F("update.list", "x"), Z("zeros", 4 * MiB)}), "zeros", 10);
  struct TCase {
    const char* Name;
    std::string Zip;
    // FreeBytes of -1 leaves free space out of the check. A package exactly at either limit still
    // unpacks.
    int64_t MaxBytes, FreeBytes;
    std::string Reason;  // empty: unpacked
  } cases[] = {
      {"at the cap", MakeZip({Z("zeros", MiB)}), MiB, -1, ""},
      {"at the free space", MakeZip({Z("zeros", MiB)}), 2 * MiB, MiB, ""},
      {"declaring more than the cap", twoMiB, MiB, -1, Format(MsgPackageTooLarge, 2 * MiB + 1, MiB)},
      {"declaring more than the free space", twoMiB, 4 * MiB, MiB, Format(MsgPackageNoSpace, 2 * MiB + 1, MiB)},
      {"holding more than it declares, beyond the cap", lying, MiB, -1, Format(MsgPackageOutgrows, MiB)},
      {"holding more than it declares, beyond the free space", lying, 4 * MiB, MiB, Format(MsgPackageOutgrows, MiB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir tmp;
    std::string zip = tmp.Write("p.zip", c.Zip);
    TUnpackRules rules;
    rules.MaxBytes = c.MaxBytes;
    rules.FreeBytes = c.FreeBytes;
    std::string err;
    EXPECT_EQ(ExtractPackage(zip, tmp / "stage", rules, &err), c.Reason.empty()) << err;
    EXPECT_EQ(err, c.Reason);
    // Whether refused before writing or stopped while writing, "zeros" never holds more than 1
    // MiB; the max with 0 lets a missing file pass.
    EXPECT_LE(std::max<int64_t>(0, Platform::FileSize(tmp / "stage/zeros")), MiB);
  }
}

// ---- installation and hand-off -------------------------------------------------------------

TEST_F(UpgradeInstall, StagesRewritesAndStartsTheUpdater) {
  auto u = NewUpgrade();
  // The list mixes LF line ends, a line that is not an "apl" line, and blanks around a field.
  auto pkg = AsStream(MakeZip({F("update.list", "apl zentrik;zentrik\nkeep;tmpu/as is\napl libs/a.so ; a.so\n"),
                               F("zentrik", "new client"), F("libs/a.so", "new lib")}));
  ASSERT_TRUE(u->InstallPackage(pkg));

  const std::string d = Dir();
  // The staged list is rewritten: "apl" lines become absolute "installed;staged" pairs, the other
  // line passes unchanged, and every line ends in CR LF.
  EXPECT_EQ(ListText(), d + "zentrik;" + d + "tmpu/zentrik\r\nkeep;tmpu/as is\r\n" + d + "a.so;" + d + "tmpu/libs/a.so\r\n");
  EXPECT_EQ(ReadText(d + "tmpu/zentrik"), "new client");
  EXPECT_EQ(ReadText(d + "tmpu/libs/a.so"), "new lib");
  // The updater is started once, from the installation folder. Its first argument is the staged
  // list's path and the installation folder joined by ";", and its second is empty.
  EXPECT_EQ(Started, std::vector<std::string>{d + "update"});
  EXPECT_EQ(StartArgs, (std::vector<std::string>{d + "tmpu/update.list;" + d, ""}));
  EXPECT_TRUE(ListNames(TempRoot.Path()).empty()) << "the downloaded package is removed once unpacked";
}

TEST_F(UpgradeInstall, UpdaterLineInstallsANewUpdater) {
  // The first line counts as the updater line whether it is a bare "update" or "apl
  // update;update". When the package holds an updater, that line makes it replace the installed
  // one at once and is dropped from the list. Without one, or on a later line, the line stays for
  // the updater to carry out. A name that only contains "update" or is the list's own name does
  // not count.
  struct TCase {
    const char* Name;
    std::string List;
    bool PackageHasUpdater;
    std::string Expected;  // "{d}" is the installation folder
    bool UpdaterReplaced;
    bool UpdaterStaged;  // for the updater to move: named by the list, not installed here
  } cases[] = {
      {"updater line and updater", "update\r\napl zentrik;zentrik\r\n", true, "{d}zentrik;{d}tmpu/zentrik\r\n", true, false},
      {"updater as an application line", "apl update;update\r\napl zentrik;zentrik\r\n", true,
       "{d}zentrik;{d}tmpu/zentrik\r\n", true, false},
      {"updater line without updater", "apl update;update\r\napl zentrik;zentrik\r\n", false,
       "{d}update;{d}tmpu/update\r\n{d}zentrik;{d}tmpu/zentrik\r\n", false, false},
      {"the list's own name does not count", "apl update.list;notes\r\n", true, "{d}notes;{d}tmpu/update.list\r\n",
       false, false},
      {"a longer name does not count", "apl myupdate;myupdate\r\n", true, "{d}myupdate;{d}tmpu/myupdate\r\n", false,
       false},
      {"only the first line counts", "apl zentrik;zentrik\r\napl update;update\r\n", true,
       "{d}zentrik;{d}tmpu/zentrik\r\n{d}update;{d}tmpu/update\r\n", false, true},
      {"only the updater line", "update\r\n", true, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts without a staging folder and with the old updater in place, so the replaced
    // and staged checks see only this case.
    Platform::RemoveTree(Dir() + "tmpu");
    Install.Write("update", "old updater");
    Started.clear();
    std::vector<TZipEntry> entries{F("update.list", c.List), F("zentrik", "client"), F("myupdate", "m")};
    if (c.PackageHasUpdater) entries.push_back(F("update", "new updater"));
    auto u = NewUpgrade();
    ASSERT_TRUE(u->InstallPackage(AsStream(MakeZip(entries))));
    std::string expected = c.Expected;
    // Every "{d}" becomes the installation folder, which ends in "/", so "{d}tmpu/zentrik" is a
    // path below it.
    for (size_t p; (p = expected.find("{d}")) != std::string::npos;) expected.replace(p, 3, Dir());
    EXPECT_EQ(ListText(), expected);
    EXPECT_EQ(ReadText(Dir() + "update"), c.UpdaterReplaced ? "new updater" : "old updater");
    EXPECT_EQ(Exists(Dir() + "tmpu/update"), c.UpdaterStaged);
    // Even when the list ends up empty, the updater is still started once.
    EXPECT_EQ(Started.size(), 1u);
  }
}

TEST_F(UpgradeInstall, NewUpdaterKeepsTheInstalledOnesPermissions) {
  Install.Write("update", "old updater");
  // The new updater must end with the installed one's 0755, as checked below.
  ASSERT_EQ(::chmod((Dir() + "update").c_str(), 0755), 0);
  auto u = NewUpgrade();
  ASSERT_TRUE(u->InstallPackage(AsStream(MakeZip({F("update.list", "update\r\n"), F("update", "#!/bin/sh\n")}))));
  struct stat st;
  ASSERT_EQ(::stat((Dir() + "update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The list keeps its 8-bit encoding byte for byte; marks are dropped; lines end in CR LF.
TEST_F(UpgradeInstall, ListEncodingAndLineEnds) {
  const std::string d = Dir();
  struct TCase {
    const char* Name;
    std::string List;
    std::string Expected;
  } cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF" "apl \xC5\xA1" "ablona;\xC5\xA1" "ablona\n",
       d + "\xC5\xA1" "ablona;" + d + "tmpu/\xC5\xA1" "ablona\r\n"},
      {"Windows-1250 without a mark", "apl \x9A" "ablona;\x9A" "ablona\r\n",
       d + "\x9A" "ablona;" + d + "tmpu/\x9A" "ablona\r\n"},
      {"UTF-16 LE with a mark", std::string("\xFF\xFE" "a\0p\0l\0 \0x\0;\0y\0\n\0", 18), d + "y;" + d + "tmpu/x\r\n"},
      {"CR line ends, no final line end", "keep;tmpu/1\rkeep;tmpu/2", "keep;tmpu/1\r\nkeep;tmpu/2\r\n"},
      {"an empty line in between", "keep;tmpu/1\r\n\r\nkeep;tmpu/2\r\n", "keep;tmpu/1\r\n\r\nkeep;tmpu/2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Platform::RemoveTree(d + "tmpu");
    auto u = NewUpgrade();
    ASSERT_TRUE(u->InstallPackage(AsStream(MakeZip({F("update.list", c.List)}))));
    EXPECT_EQ(ListText(), c.Expected);
  }
}

TEST_F(UpgradeInstall, EmptyPackageDoesNothing) {
  auto u = NewUpgrade();
  // An empty stream counts as success; nothing is written, nothing downloaded stays, and no
  // updater starts.
  EXPECT_TRUE(u->InstallPackage(TMemoryStream()));
  EXPECT_TRUE(ListNames(Install.Path()).empty());
  EXPECT_TRUE(ListNames(TempRoot.Path()).empty());
  EXPECT_TRUE(Started.empty());
}

TEST_F(UpgradeInstall, HostileOrDamagedPackageFailsWithoutStartingTheUpdater) {
  // One package names an entry outside with "../", the other is a few bytes that are not a valid
  // archive; both fail while unpacking.
  for (const std::string& pkg : {MakeZip({F("update.list", "apl a;a"), F("../escaped", "evil")}),
                                 std::string("PK\x03\x04 not really a zip")}) {
    auto u = NewUpgrade();
    std::string err;
    EXPECT_FALSE(u->InstallPackage(AsStream(pkg), &err));
    EXPECT_TRUE(StartsWith(err, "[171] Nepodařilo se rozbalit balíček aktualizace. Chyba: ")) << err;
    EXPECT_FALSE(Exists(Install.Path() + "/escaped"));
    EXPECT_FALSE(Exists(Install.Path() + "/tmpu")) << "nothing half unpacked stays";
    EXPECT_TRUE(ListNames(TempRoot.Path()).empty());
  }
  EXPECT_TRUE(Started.empty());
}

// Every file of the installation folder with its content and mode.
std::map<std::string, std::string> Snapshot(const std::string& Dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Dir)) {
    // symlink_status takes a link's own permissions, not its target's. Keyed by the path below
    // Dir, the map changes with any file's content or mode and with any added entry.
    auto mode = static_cast<unsigned>(std::filesystem::symlink_status(e.path()).permissions());
    std::string content = e.is_regular_file() ? ReadText(e.path().string()) : "<folder>";
    files[e.path().string().substr(Dir.size())] = std::to_string(mode) + ":" + content;
  }
  return files;
}

// A program for the other processor of the two common 64-bit ones.
std::string OtherMachinesProgram() {
  // Of the two machine values used here, the one this machine does not report is chosen, so the
  // header never matches here.
  return ElfProgram(2, 1, Platform::ThisMachine().Machine == 183 ? 62 : 183);
}

std::string ThisMachinesProgram() {
  auto m = Platform::ThisMachine();
  // A program header with this machine's class, byte order and machine as ThisMachine reports
  // them, so it counts as runnable here.
  return ElfProgram(m.ElfClass, m.ElfData, m.Machine);
}

// An installed client and updater, both programs; a package that would install something this
// machine cannot run is refused before anything outside the staging folder changes.
TEST_F(UpgradeInstall, PackageWithProgramsThisMachineCannotRunIsRefused) {
  const std::string d = Dir();
  struct TCase {
    const char* Name;
    std::vector<TZipEntry> Package;
  } cases[] = {
      {"Windows package", {F("update.list", "update.exe\r\napl zentrik.exe;zentrik.exe\r\n"), F("update.exe", PeProgram()),
                           F("zentrik.exe", PeProgram())}},
      {"client as a Windows program", {F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", PeProgram())}},
      {"Windows program that replaces nothing", {F("update.list", "apl tool;tool\r\n"), F("tool", PeProgram())}},
      {"Windows program not in the list", {F("update.list", "apl notes;notes\r\n"), F("notes", "n"), F("x/y.dll", PeProgram())}},
      {"client for another processor", {F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", OtherMachinesProgram())}},
      {"updater for another processor", {F("update.list", "update\r\n"), F("update", OtherMachinesProgram())}},
      {"truncated program header", {F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", ThisMachinesProgram().substr(0, 12))}},
      {"data in the client's place", {F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", "not a program")}},
      {"data in the updater's place", {F("update.list", "update\r\napl zentrik;zentrik\r\n"), F("update", "not a program"),
                                      F("zentrik", "#!/bin/sh\n")}},
      {"data in the client's place under another name",
       {F("update.list", "apl client.bin ; zentrik\r\n"), F("client.bin", "not a program")}},
      {"line passed on as it is", {F("update.list", d + "zentrik;" + d + "tmpu/data\r\n"), F("data", "not a program")}},
      {"relative line passed on as it is", {F("update.list", "zentrik;tmpu/data\r\n"), F("data", "not a program")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Platform::RemoveTree(d + "tmpu");
    Install.Write("zentrik", ThisMachinesProgram());
    Install.Write("update", "#!/bin/sh\necho old updater\n");
    // Both installed files are made executable, like an installed client and updater.
    ASSERT_EQ(::chmod((d + "zentrik").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((d + "update").c_str(), 0755), 0);
    // Taken after setup, so that a comparison after the refusal shows any change the install made
    // to contents, modes or entries.
    const auto before = Snapshot(d);
    Started.clear();
    auto u = NewUpgrade();
    std::string err;
    EXPECT_FALSE(u->InstallPackage(AsStream(MakeZip(c.Package)), &err));
    // Message 172 marks a package refused for what it holds, not one that failed to unpack.
    EXPECT_TRUE(StartsWith(err, "[172] Balíček aktualizace byl odmítnut. Chyba: ")) << err;
    EXPECT_EQ(Snapshot(d), before) << "the installation stays as it was, without a staging folder";
    EXPECT_TRUE(Started.empty());
    EXPECT_TRUE(ListNames(TempRoot.Path()).empty());
  }
}

// What this machine can run may replace a program; anything may go where no program is.
TEST_F(UpgradeInstall, PackageThatThisMachineCanRunIsInstalled) {
  struct TCase {
    const char* Name;
    std::vector<TZipEntry> Package;
  } cases[] = {
      {"client for this machine and a script as updater",
       {F("update.list", "update\r\napl zentrik;zentrik\r\n"), F("update", "#!/bin/sh\n"), F("zentrik", ThisMachinesProgram())}},
      {"client as a script", {F("update.list", "apl zentrik;zentrik\r\n"), F("zentrik", "#!/bin/sh\necho new\n")}},
      {"data where no program was", {F("update.list", "apl notes;notes\r\napl new;new\r\n"), F("notes", "n"), F("new", "x")}},
      {"a file named like a program that is none", {F("update.list", "apl zentrik.exe;zentrik.exe\r\n"), F("zentrik.exe", "MX")}},
      {"names with dots that are no steps", {F("update.list", "apl ./..x;./lib/x..\r\n"), F("..x", "x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Platform::RemoveTree(Dir() + "tmpu");
    Install.Write("zentrik", ThisMachinesProgram());
    Install.Write("update", "#!/bin/sh\n");
    Install.Write("notes", "old notes");
    ASSERT_EQ(::chmod((Dir() + "zentrik").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((Dir() + "update").c_str(), 0755), 0);
    Started.clear();
    auto u = NewUpgrade();
    std::string err;
    EXPECT_TRUE(u->InstallPackage(AsStream(MakeZip(c.Package)), &err)) << err;
    EXPECT_EQ(Started.size(), 1u);
  }
}

// The updater moves every source onto its target and then deletes the source path, so a list
// reaching outside the staging folder or the installation folder is refused before anything
// is copied: nothing outside changes, nothing is installed, the staging folder goes.
TEST_F(UpgradeInstall, ListMovingFilesOutsideIsRefused) {
  const std::string d = Dir();
  // Beside the downloaded package, which is removed in any case.
  const std::string out = TempRoot.Path() + "/outside";
  // Each list moves something outside the installation or staging folder, onto the installation
  // folder itself, or into the staging folder. Or it passes on a raw line whose source is not
  // directly below "{d}tmpu/", compared by name, not just by prefix. One bad line refuses the
  // whole list, even after good lines and a new updater.
  struct TCase {
    const char* Name;
    std::string List;  // "{d}" is the installation folder, "{out}" a folder beside it
  } cases[] = {
      {"dot-dot steps in the installed name", "apl x;../../usr/bin/foo"},
      {"dot-dot steps in the packaged name", "apl ../../x;y"},
      {"dot-dot step inside the installed name", "apl x;lib/../../evil"},
      {"backslash dot-dot step", "apl x;..\\evil"},
      {"absolute installed name", "apl x;{out}/victim"},
      {"absolute packaged name", "apl {out}/victim;stolen"},
      {"drive form", "apl x;C:\\Windows\\evil.exe"},
      {"UNC form", "apl x;\\\\server\\share\\evil"},
      {"no installed name", "apl x"},
      {"empty installed name", "apl x; "},
      {"installed name is the folder itself", "apl x;./"},
      {"empty packaged name", "apl ;x"},
      {"packaged name is the staging folder itself", "apl .;x"},
      {"installed into the staging folder", "apl x;tmpu/y"},
      {"installed in place of the staging folder", "apl x;./TMPU"},
      {"after a good line and a new updater", "update\r\napl x;x\r\napl x;../outside-x"},
      {"line passed on with a target outside", "{out}/victim;{d}tmpu/x"},
      {"line passed on with a source outside", "{d}x;{out}/victim"},
      {"line passed on with a source in the installation", "x;zentrik"},
      {"line passed on climbing out of the staging folder", "{d}x;{d}tmpu/../zentrik"},
      {"line passed on with a source beside the staging folder", "{d}x;{d}tmpu\\x"},
      {"line passed on into a folder named like the installation", "{d}x;" + d.substr(0, d.size() - 1) + "-other/tmpu/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Platform::RemoveTree(d + "tmpu");
    Install.Write("zentrik", "#!/bin/sh\necho old client\n");
    Install.Write("update", "#!/bin/sh\necho old updater\n");
    TempRoot.Write("outside/victim", "untouched");
    const auto before = Snapshot(d);
    Started.clear();
    std::string list = c.List;
    for (size_t p; (p = list.find("{d}")) != std::string::npos;) list.replace(p, 3, d);
    for (size_t p; (p = list.find("{out}")) != std::string::npos;) list.replace(p, 5, out);
    auto u = NewUpgrade();
    std::string err;
    // Besides the list, the package holds "x" and a script updater. Even the case whose first line
    // names the updater must leave the installed one as it was.
    EXPECT_FALSE(u->InstallPackage(AsStream(MakeZip({F("update.list", list), F("x", "x"), F("update", "#!/bin/sh\n")})), &err));
    EXPECT_TRUE(StartsWith(err, "[172] Balíček aktualizace byl odmítnut. Chyba: soubor by byl přesunut ")) << err;
    EXPECT_EQ(Snapshot(d), before) << "the installation stays as it was, without a staging folder";
    EXPECT_EQ(ListNames(out), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadText(out + "/victim"), "untouched");
    EXPECT_TRUE(Started.empty());
    // The downloaded package is gone; only the outside folder made for this test remains beside
    // where it was.
    EXPECT_EQ(ListNames(TempRoot.Path()), std::vector<std::string>{"outside"});
  }
}

// A stop asked for during the pause before unpacking ends the installation there.
TEST_F(UpgradeInstall, StopBeforeUnpackingStartsNoUpdater) {
  // Its Sleep asks for a stop instead of waiting, so the stop arrives during the pause before
  // unpacking.
  class TStoppingClock : public Platform::TClock {
   public:
    // The duration is ignored; the request alone matters.
    void Sleep(int) override { Platform::RequestStop(); }
  };
  // The stop request cannot be taken back, so it is made in a process of its own.
  EXPECT_EXIT(
      {
        Platform::SetClock(std::make_shared<TStoppingClock>());
        Install.Write("tmpu/stale", "left from before");
        auto u = NewUpgrade();
        std::string err;
        bool ok = u->InstallPackage(AsStream(MakeZip({F("update.list", "apl x;x"), F("x", "x")})), &err);
        std::_Exit(!ok && err == MsgUpgradeStopped && Started.empty() && ListNames(Install.Path()).empty() &&
                           ListNames(TempRoot.Path()).empty()
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A package is refused with its reason when its list is missing, empty or cannot be read;
// nothing is raised, the staging folder goes with what an earlier upgrade left there.
TEST_F(UpgradeInstall, PackageWithoutAUsableListIsRefused) {
  // The two message prefixes: 172 when the package is refused, 171 when unpacking fails.
  const std::string refused = "[172] Balíček aktualizace byl odmítnut. Chyba: ";
  const std::string unpacking = "[171] Nepodařilo se rozbalit balíček aktualizace. Chyba: ";
  struct TCase {
    const char* Name;
    std::string Package;
    // A list counts only at the package's top level. A list of blank lines, or a folder of that
    // name, counts as empty. A list larger than ListSizeCap, or with damaged data, fails while
    // unpacking instead.
    std::string Reason;
  } cases[] = {
      {"no list", MakeZip({F("zentrik", "x")}), refused + MsgPackageNoList},
      {"a list in a sub-folder only", MakeZip({F("sub/update.list", "apl x;x"), F("x", "x")}), refused + MsgPackageNoList},
      {"an empty list", MakeZip({F("update.list", ""), F("x", "x")}), refused + MsgPackageListEmpty},
      {"a list of blank lines", MakeZip({F("update.list", "\r\n  \r\n\t\n")}), refused + MsgPackageListEmpty},
      {"a list that is a folder", MakeZip({D("update.list/"), F("x", "x")}), refused + MsgPackageListEmpty},
      {"a list beyond its size", MakeZip({Z("update.list", ListSizeCap + 1)}),
       unpacking + Format(MsgPackageEntryTooLarge, "update.list", ListSizeCap)},
      {"an unreadable list", DamageData(MakeZip({F("update.list", "apl x;x\r\n"), F("x", "x")}), "update.list"),
       unpacking + "poškozený archiv: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Something left in the staging folder beforehand must be gone after each refusal too.
    Install.Write("tmpu/stale", "left from before");
    auto u = NewUpgrade();
    std::string err;
    EXPECT_FALSE(u->InstallPackage(AsStream(c.Package), &err));
    EXPECT_TRUE(StartsWith(err, c.Reason)) << err;
    EXPECT_FALSE(Exists(Dir() + "tmpu"));
    EXPECT_TRUE(ListNames(TempRoot.Path()).empty());
  }
  EXPECT_TRUE(Started.empty());
}

TEST_F(UpgradeInstall, PackageBeyondTheLimitsIsRefused) {
  const int64_t MiB = 1 << 20;
  // This list is 17 bytes, which count toward the total: the first case reports 2 MiB + 17 and the
  // third 2 MiB + 17 + 1 for the one-byte "zeros".
  const std::string list = "apl zeros;zeros\r\n";
  struct TCase {
    const char* Name;
    std::string Package;
    std::string Reason;
  } cases[] = {
      {"zeros declared beyond the cap", MakeZip({F("update.list", list), Z("zeros", 2 * MiB)}),
       Format(MsgPackageTooLarge, 2 * MiB + list.size(), MiB)},
      {"zeros declared small", DeclareSize(MakeZip({F("update.list", list), Z("zeros", 2 * MiB)}), "zeros", 10),
       Format(MsgPackageOutgrows, MiB)},
      {"zeros not named by the list", MakeZip({F("update.list", list), F("zeros", "0"), Z("more", 2 * MiB)}),
       Format(MsgPackageTooLarge, 2 * MiB + list.size() + 1, MiB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto u = NewUpgrade();
    // A cap of 1 MiB on this upgrade; entries the list does not name count toward it as well.
    u->UnpackCap = MiB;
    std::string err;
    EXPECT_FALSE(u->InstallPackage(AsStream(c.Package), &err));
    // The reason comes wrapped in the unpacking-failed message, exactly.
    EXPECT_EQ(err, Format(MsgUpgradeUnpackFailed, c.Reason));
    EXPECT_FALSE(Exists(Dir() + "tmpu"));
  }
  EXPECT_TRUE(Started.empty());
}

// Every file below Folder, folders marked with a final "/".
std::vector<std::string> Tree(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
    names.push_back(e.path().string().substr(Folder.size() + 1) + (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

// The updater moves what the list names and then removes the emptied staging folder: what
// else the package holds, or an earlier upgrade left there, would stay for ever.
TEST_F(UpgradeInstall, StagingHoldsOnlyWhatTheListNames) {
  // Leftovers from an earlier upgrade, a nested one among them, must be gone after this one.
  Install.Write("tmpu/stale", "left from before");
  Install.Write("tmpu/libs/old.so", "left from before");
  auto u = NewUpgrade();
  std::string err;
  ASSERT_TRUE(u->InstallPackage(
      AsStream(MakeZip({F("update.list", "apl zentrik;zentrik\r\napl ./libs;libs\r\n"), F("zentrik", "client"),
                        D("libs/"), F("libs/a.so", "a"), F("libs/sub/b.so", "b"), F("libsx", "not below libs"),
                        F("extra.bin", "not named"), D("docs/"), F("docs/readme.txt", "not named"), Z("zeros", 4096)})),
      &err))
      << err;
  // Only the list, the client and "libs" with everything below it stay. "libsx" shares the prefix
  // but is not below "libs", and the unnamed file, folder and zeros are dropped.
  EXPECT_EQ(Tree(Dir() + "tmpu"), (std::vector<std::string>{"libs/", "libs/a.so", "libs/sub/", "libs/sub/b.so",
                                                              "update.list", "zentrik"}));
  EXPECT_EQ(Started.size(), 1u);
}

// A link in the staging folder's place is removed, never followed: neither a failed nor a
// successful upgrade touches the folder it points at.
TEST_F(UpgradeInstall, StagingFolderThatIsALinkIsNotFollowed) {
  // A refused package, with an empty list, and a good one; either way the folder the link points
  // at keeps only its victim.
  for (bool good : {false, true}) {
    SCOPED_TRACE(good ? "installed" : "refused");
    TempRoot.Write("elsewhere/victim", "untouched");
    Platform::RemoveTree(Dir() + "tmpu");
    std::filesystem::create_directory_symlink(TempRoot / "elsewhere", Dir() + "tmpu");
    auto u = NewUpgrade();
    std::string list = good ? "apl x;x\r\n" : "";
    EXPECT_EQ(u->InstallPackage(AsStream(MakeZip({F("update.list", list), F("x", "x"), F("victim", "evil")}))), good);
    EXPECT_EQ(ListNames(TempRoot / "elsewhere"), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadText(TempRoot / "elsewhere/victim"), "untouched");
    // After success the staging path is a real folder. After refusal it is none, neither a folder
    // nor followed through the link.
    EXPECT_EQ(std::filesystem::is_directory(std::filesystem::symlink_status(Dir() + "tmpu")), good);
  }
}

// A stop asked for while a large package is being unpacked ends the installation within a
// second, and the staging folder goes.
TEST_F(UpgradeInstall, StopWhileUnpackingEndsWithinASecond) {
  // 64 MiB of zeros, built once outside the separate process so it is ready when that process
  // starts.
  const auto package = AsStream(MakeZip({F("update.list", "apl big;big\r\n"), Z("big", int64_t{64} << 20)}));
  // The stop request cannot be taken back, so it is made in a process of its own.
  EXPECT_EXIT(
      {
        const std::string big = Dir() + "tmpu/big";
        std::atomic<int64_t> asked{-1};
        std::thread stopper([&] {
          // Once the big file is on its way; the deadline only keeps a failing run from hanging.
          for (int i = 0; i < 10000 && Platform::FileSize(big) < (1 << 20); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // The moment of the request; the time to InstallPackage's return is counted from here
          // and must stay under 1000 ms.
          asked = Platform::MonotonicMs();
          Platform::RequestStop();
        });
        auto u = NewUpgrade();
        std::string err;
        bool ok = u->InstallPackage(package, &err);
        const int64_t ended = Platform::MonotonicMs();
        stopper.join();
        const int64_t took = ended - asked;
        std::fprintf(stderr, "ok=%d took=%lld ms err=%s\n", ok, static_cast<long long>(took), err.c_str());
        std::_Exit(!ok && err == MsgUpgradeStopped && took < 1000 && !Exists(Dir() + "tmpu") && Started.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
