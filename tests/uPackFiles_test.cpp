/*
 * Tests PackDocuments and RemoveVolumes by packing generated documents into numbered 7z volumes
 * and checking each result with the 7z program at /usr/bin/7z. The checks are an integrity test,
 * the entry names in list order, and extraction with byte-for-byte comparison against the inputs.
 * The fixture's Base gives the name passed in, and VolumeBase confirms that the volumes actually
 * land in a new private folder inside Dir. The cases cover volume size and numbering, the
 * compression settings, a stop request, failures that report their cause and any volumes left, and
 * links planted under the names a packing would use.
 */
#include "order/uPackFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>

#include "base/uStrings.h"
#include "messages/uMessages.h"
#include "uTestSupport.h"

namespace {

// The volume size used wherever all the documents are expected to fit in one volume; the
// single-volume tests assert exactly that.
constexpr int64_t FullVolume = 157286400;
using TestSupport::ReadText;
using TestSupport::RunProcess;
using TestSupport::TTempDir;

// Mostly incompressible bytes with some text, like the PDFs orders carry.
std::string Document(size_t Size, unsigned Seed) {
  // A fixed seed makes each document the same on every run, so a failure repeats with identical
  // bytes.
  std::mt19937 rng(Seed);
  std::string s;
  s.reserve(Size);
  while (s.size() < Size) {
    // About one chunk in four is a short compressible text line, and the rest are 256 random
    // bytes. The last chunk usually overshoots Size.
    if (rng() % 4 == 0) {
      s += "BT /F1 12 Tf 72 712 Td (Faktura c. " + std::to_string(rng() % 100000) + ") Tj ET\n";
    } else {
      for (int i = 0; i < 256; ++i) s += static_cast<char>(rng());
    }
  }
  // Cuts the overshoot of the last chunk, so the length is exactly Size.
  s.resize(Size);
  return s;
}

struct TSevenZip {
  int Exit = -1;
  std::string Out;
};

// Stdout and stderr are joined so that a failed expectation prints whatever 7z reported.
TSevenZip SevenZip(const std::vector<std::string>& Args) {
  auto r = RunProcess("/usr/bin/7z", Args, "", "", 120000);
  return {r.ExitCode, r.Out + r.Err};
}

// "Path = " values of the archive's entries, in archive order.
std::vector<std::string> EntryNames(const std::string& FirstVolume) {
  auto r = SevenZip({"l", "-slt", FirstVolume});
  std::vector<std::string> names;
  // Lines before the first "----------" are skipped, so the Path line describing the archive
  // itself is not counted as an entry.
  bool entries = false;
  for (const auto& line : TestSupport::Lines(r.Out)) {
    if (line == "----------") entries = true;
    // substr(7) drops the 7-character "Path = " prefix.
    if (entries && line.rfind("Path = ", 0) == 0) names.push_back(line.substr(7));
  }
  return names;
}

class Packing : public ::testing::Test {
 protected:
  // Only the name handed to PackDocuments; VolumeBase shows that the volumes get this file name
  // inside a private subfolder instead.
  std::string Base() const { return Dir / "zakaz03070_4711"; }
  // Where the volumes of a packing lie: the base name in a new folder of their own in Dir,
  // "zentrik-" and 12 random letters and digits, that only we may enter.
  std::string VolumeBase(const std::vector<std::string>& Volumes) const {
    if (Volumes.empty()) return "";
    const std::string folder = Volumes.front().substr(0, Volumes.front().rfind('/'));
    const std::string name = folder.substr(folder.rfind('/') + 1);
    EXPECT_EQ(folder.substr(0, folder.rfind('/')), Dir.Path());
    EXPECT_EQ(name.rfind("zentrik-", 0), 0u) << name;
    // 20 is the 8 characters of "zentrik-" plus 12 random ones.
    EXPECT_EQ(name.size(), 20u) << name;
    struct stat st;
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner's read, write and search bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    return folder + "/zakaz03070_4711";
  }
  // Packs, expects success, and checks the archive with 7-Zip: test, listing and extraction.
  std::vector<std::string> PackAndCheck(const std::vector<std::string>& Docs, int64_t VolumeSize) {
    std::vector<std::string> volumes;
    std::string error;
    std::vector<std::string> announced;
    // The callback records each document as it is announced, so comparing announced with Docs
    // checks that every document is announced once, in list order.
    EXPECT_TRUE(PackDocuments(Docs, Base(), VolumeSize, volumes, error,
                              [&](const std::string& D) { announced.push_back(D); }))
        << error;
    EXPECT_EQ(announced, Docs);
    // Nothing for 7z to check; the failed expectation above already reports why.
    if (volumes.empty()) return volumes;

    auto test = SevenZip({"t", volumes.front()});
    EXPECT_EQ(test.Exit, 0) << test.Out;

    // Entries under their bare names in list order, empty documents included.
    std::vector<std::string> bare;
    for (const auto& d : Docs) bare.push_back(d.substr(d.rfind('/') + 1));
    EXPECT_EQ(EntryNames(volumes.front()), bare);

    // Entries of the same name are extracted as name, name_1, ...: compare each in order.
    const std::string out = Dir / "out";
    // "-aou" makes 7z rename colliding names instead of asking, and the output folder follows "-o"
    // with no blank.
    auto x = SevenZip({"x", "-aou", "-o" + out, volumes.front()});
    EXPECT_EQ(x.Exit, 0) << x.Out;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < Docs.size(); ++i) {
      const std::string& name = bare[i];
      // n counts the earlier documents with the same bare name. For example, the second
      // "faktura.pdf" gets n = 1 and is looked for as "faktura_1.pdf", with the suffix placed
      // before the last dot.
      int n = seen[name]++;
      std::string path = out + "/" + name;
      if (n > 0) {
        auto dot = name.rfind('.');
        path = out + "/" + (dot == std::string::npos ? name + "_" + std::to_string(n)
                                                     : name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot));
      }
      EXPECT_TRUE(TestSupport::Exists(path)) << path;
      EXPECT_TRUE(ReadText(path) == ReadText(Docs[i])) << "content differs: " << Docs[i];
    }
    return volumes;
  }
  TTempDir Dir;
};

// Covers two documents named faktura.pdf from different folders, an empty file, and a name with
// two dots, where only the last dot starts the extension.
TEST_F(Packing, SeveralDocumentsSameNamesAndAnEmptyOne) {
  std::vector<std::string> docs = {
      Dir.Write("in/faktura.pdf", Document(300000, 1)),
      Dir.Write("in/prazdny.pdf", ""),
      Dir.Write("in/b/faktura.pdf", Document(200000, 2)),
      Dir.Write("in/Dopis \xC4\x8D.1.txt", std::string(5000, 'a')),
  };
  auto volumes = PackAndCheck(docs, FullVolume);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0], VolumeBase(volumes) + ".7z.001");
  // The clean-up takes the volumes and their folder.
  RemoveVolumes(volumes);
  // RemoveVolumes removes the private folder as well as the volumes.
  EXPECT_FALSE(TestSupport::Exists(volumes[0].substr(0, volumes[0].rfind('/'))));
}

TEST_F(Packing, LargeDocumentSpansVolumesOfExactSize) {
  const int64_t size = 256 * 1024;
  std::vector<std::string> docs = {Dir.Write("in/velky.pdf", Document(2 * 1024 * 1024 + 123, 3)),
                                   Dir.Write("in/maly.txt", "ahoj")};
  auto volumes = PackAndCheck(docs, size);
  ASSERT_GE(volumes.size(), 4u);
  const std::string base = VolumeBase(volumes);
  for (size_t i = 0; i < volumes.size(); ++i) {
    char num[24];
    // "%.3zu" pads to at least three digits, so index 0 becomes "001".
    std::snprintf(num, sizeof num, "%.3zu", i + 1);
    EXPECT_EQ(volumes[i], base + ".7z." + num);
    const auto bytes = ReadText(volumes[i]).size();
    // Every volume except the last must be exactly the requested size; the last volume holds the
    // remainder.
    if (i + 1 < volumes.size())
      EXPECT_EQ(bytes, static_cast<size_t>(size)) << volumes[i];
    else
      EXPECT_GT(bytes, 0u);
  }
  // For 8 volumes this builds "1009" and drops the first digit, giving "009": the number right
  // after the last volume, which must not exist.
  EXPECT_FALSE(TestSupport::Exists(base + ".7z." + std::to_string(volumes.size() + 1001).substr(1)));
}

// With 64-byte volumes, the 1000th volume must be numbered ".1000", not wrapped or cut back to
// three digits.
TEST_F(Packing, VolumeNumbersPastThreeDigitsAreNeverCut) {
  // Tiny volumes: about 1100 of them from a small document.
  std::vector<std::string> docs = {Dir.Write("in/a.bin", Document(70500, 4))};
  auto volumes = PackAndCheck(docs, 64);
  ASSERT_GT(volumes.size(), 1000u);
  EXPECT_EQ(volumes[998], VolumeBase(volumes) + ".7z.999");
  EXPECT_EQ(volumes[999], VolumeBase(volumes) + ".7z.1000");
}

// Long runs of one byte compress to almost nothing, so the first volume must stay under 2000
// bytes, and both files must share one solid block.
TEST_F(Packing, OneSolidLzma2Folder) {
  std::vector<std::string> docs = {Dir.Write("in/a.txt", std::string(100000, 'z')),
                                   Dir.Write("in/b.txt", std::string(100000, 'y'))};
  auto volumes = PackAndCheck(docs, FullVolume);
  ASSERT_FALSE(volumes.empty());
  auto l = SevenZip({"l", "-slt", volumes.front()});
  EXPECT_NE(l.Out.find("Method = LZMA2:18"), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find("Solid = +"), std::string::npos) << l.Out;
  EXPECT_LT(ReadText(volumes.front()).size(), 2000u);
}

TEST_F(Packing, StopRequestEndsThePacking) {
  std::vector<std::string> docs = {Dir.Write("in/a.pdf", Document(3 << 20, 6)), Dir.Write("in/b.pdf", "b")};
  std::vector<std::string> volumes, announced;
  std::string error;
  std::stop_source stop;
  // The stop is already requested when packing starts. PackDocuments fails after announcing only
  // the first document, and any volumes it still reports must exist on disk.
  stop.request_stop();
  EXPECT_FALSE(PackDocuments(
      docs, Base(), 1 << 20, volumes, error, [&](const std::string& D) { announced.push_back(D); },
      stop.get_token()));
  EXPECT_EQ(error, "Packing was stopped");
  EXPECT_EQ(announced.size(), 1u);
  for (const auto& v : volumes) EXPECT_TRUE(TestSupport::Exists(v)) << v;
}

TEST_F(Packing, FailuresNameTheirCauseAndReportTheVolumesLeft) {
  std::string a = Dir.Write("in/a.pdf", Document(1000, 5));
  struct Case {
    const char* What;
    std::vector<std::string> Docs;
    std::string Base;
    std::string ErrorPart;
  };
  // Opening a FIFO that has no writer for reading would block; the packing must refuse it instead.
  ASSERT_EQ(::mkfifo((Dir / "in/doc.fifo").c_str(), 0600), 0);
  const Case cases[] = {
      {"missing document", {a, Dir / "in/missing.pdf"}, Base(), "missing.pdf"},
      {"a FIFO without a writer", {a, Dir / "in/doc.fifo"}, Base(), "in/doc.fifo: " + MsgNotRegularFifo},
      {"a folder", {a, Dir / "in"}, Base(), "in: " + MsgNotRegularDirectory},
      {"temporary folder missing", {a}, Dir / "nowhere/zakaz_1", Format(MsgVolumeFolderNotCreated, Dir / "nowhere/", "")},
      {"no documents", {}, Base(), MsgNoDocuments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> volumes;
    std::string error;
    EXPECT_FALSE(PackDocuments(c.Docs, c.Base, FullVolume, volumes, error));
    EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
    for (const auto& v : volumes) EXPECT_TRUE(TestSupport::Exists(v)) << v;
    RemoveVolumes(volumes);
    // After RemoveVolumes, Dir must hold only "in", so no volume or private folder survives a
    // failed packing.
    EXPECT_EQ(TestSupport::ListNames(Dir.Path()), std::vector<std::string>{"in"}) << "left behind";
  }
}

// Whatever waits in the temporary folder under the names a packing would once have used
// (links to a victim, a folder of the prefix) is neither written through nor taken.
TEST_F(Packing, PlantedNamesAreNeverWrittenThrough) {
  const std::string victim = Dir.Write("victim", "precious");
  // Links at the fixture's base name and at the bare prefix both point to victim. Packing must
  // choose another name and leave victim untouched.
  std::filesystem::create_symlink(victim, Base() + ".7z.001");
  std::filesystem::create_symlink(victim, Dir / "zentrik-.7z.001");
  std::vector<std::string> volumes;
  std::string error;
  ASSERT_TRUE(PackDocuments({Dir.Write("in/a.pdf", Document(5000, 7))}, Base(), FullVolume, volumes, error)) << error;
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_NE(volumes[0], Base() + ".7z.001");
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_EQ(SevenZip({"t", volumes[0]}).Exit, 0);
}

}  // namespace
