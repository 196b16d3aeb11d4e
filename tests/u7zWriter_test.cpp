#include "archive/u7zWriter.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>

#include "messages/uMessages.h"
#include "platform/uPlatform.h"
#include "uTestData.h"
#include "uTestSupport.h"
#include "uUtf8Scope.h"

namespace {

using TestSupport::Mixed;
using TestSupport::Random;
using TestSupport::ReadText;
using TestSupport::Text;
using TestSupport::TTempDir;

constexpr int64_t FullVolume = 157286400;

struct TDoc {
  std::string Name;  // entry name
  std::string Bytes;
};

// Small blocks and volumes so that block and volume seams are crossed by small documents.
T7zSettings Small(int64_t VolumeSize = 100000) {
  T7zSettings s;
  s.VolumeSize = VolumeSize;
  s.Lzma2.BlockSize = 64 * 1024;
  s.Lzma2.ProbeSize = 1024;
  s.Lzma2.Threads = 3;
  return s;
}

// What libarchive reads from the volumes, concatenated in order.
std::vector<TDoc> ReadWithLibarchive(const std::vector<std::string>& Volumes, std::string& Error) {
  std::vector<TDoc> out;
  TestSupport::TUtf8CharacterScope utf8;  // libarchive converts names through the locale
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), &archive_read_free);
  archive_read_support_format_7zip(a.get());
  std::vector<const char*> names;
  for (const auto& v : Volumes) names.push_back(v.c_str());
  names.push_back(nullptr);
  if (archive_read_open_filenames(a.get(), names.data(), 1 << 16) != ARCHIVE_OK) {
    Error = archive_error_string(a.get());
    return out;
  }
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
    TDoc d;
    d.Name = archive_entry_pathname_utf8(e) ? archive_entry_pathname_utf8(e) : "";
    char buf[1 << 16];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0) d.Bytes.append(buf, static_cast<size_t>(n));
    if (n < 0) {
      Error = archive_error_string(a.get());
      return out;
    }
    out.push_back(std::move(d));
  }
  if (r != ARCHIVE_EOF) Error = archive_error_string(a.get());
  return out;
}

struct TSevenZip {
  int Exit = -1;
  std::string Out;
};

TSevenZip SevenZip(const std::vector<std::string>& Args) {
  auto r = TestSupport::RunProcess("/usr/bin/7z", Args, "", "", 300000);
  // Extraction to standard output keeps the bytes apart from the messages.
  return {r.ExitCode, Args.size() > 1 && Args[1] == "-so" ? r.Out : r.Out + r.Err};
}

// "Path" and "Size" of the entries as 7-Zip lists them, in archive order.
std::vector<std::pair<std::string, int64_t>> SevenZipListing(const std::string& FirstVolume) {
  auto r = SevenZip({"l", "-slt", "-sccUTF-8", FirstVolume});
  std::vector<std::pair<std::string, int64_t>> entries;
  bool inEntries = false;
  for (const auto& line : TestSupport::Lines(r.Out)) {
    if (line == "----------") inEntries = true;
    if (!inEntries) continue;
    if (line.rfind("Path = ", 0) == 0) entries.push_back({line.substr(7), -1});
    if (line.rfind("Size = ", 0) == 0 && !entries.empty()) entries.back().second = std::stoll(line.substr(7));
  }
  return entries;
}

class Writer : public ::testing::Test {
 protected:
  std::string Base() const { return Dir / "out/zakaz_1"; }

  // Writes the documents as files (each in its own folder, so equal names can coexist), packs
  // them and returns the volumes.
  std::vector<std::string> Pack(const std::vector<TDoc>& Docs, const T7zSettings& Settings) {
    std::filesystem::create_directories(Dir / "out");
    T7zWriter w(Base(), Settings);
    for (size_t i = 0; i < Docs.size(); ++i)
      w.Add(Dir.Write("in/" + std::to_string(i) + "/" + Docs[i].Name, Docs[i].Bytes), Docs[i].Name);
    EXPECT_TRUE(w.Finish()) << w.ErrorText();
    return w.Volumes();
  }

  // Both readers must give back every document, in order, byte for byte.
  void Check(const std::vector<TDoc>& Docs, const std::vector<std::string>& Volumes, int64_t VolumeSize) {
    ASSERT_FALSE(Volumes.empty());
    for (size_t i = 0; i + 1 < Volumes.size(); ++i)
      EXPECT_EQ(std::filesystem::file_size(Volumes[i]), static_cast<uintmax_t>(VolumeSize)) << Volumes[i];

    auto t = SevenZip({"t", Volumes.front()});
    EXPECT_EQ(t.Exit, 0) << t.Out;
    auto listing = SevenZipListing(Volumes.front());
    ASSERT_EQ(listing.size(), Docs.size());
    for (size_t i = 0; i < Docs.size(); ++i) {
      EXPECT_EQ(listing[i].first, Docs[i].Name);
      EXPECT_EQ(listing[i].second, static_cast<int64_t>(Docs[i].Bytes.size())) << Docs[i].Name;
    }
    // Every document's bytes, in archive order, as 7-Zip extracts them.
    std::string all;
    for (const auto& d : Docs) all += d.Bytes;
    auto x = SevenZip({"x", "-so", Volumes.front()});
    EXPECT_EQ(x.Exit, 0);
    EXPECT_TRUE(x.Out == all) << "7-Zip extracts other bytes";

    std::string error;
    auto read = ReadWithLibarchive(Volumes, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(read.size(), Docs.size());
    for (size_t i = 0; i < Docs.size(); ++i) {
      EXPECT_EQ(read[i].Name, Docs[i].Name);
      EXPECT_TRUE(read[i].Bytes == Docs[i].Bytes) << "libarchive: content differs: " << Docs[i].Name;
    }
  }

  TTempDir Dir;
};

TEST_F(Writer, RoundTripsThroughBothReaders) {
  const size_t block = Small().Lzma2.BlockSize;
  struct Case {
    const char* What;
    std::vector<TDoc> Docs;
  };
  const Case cases[] = {
      {"empty and one-byte documents in list order",
       {{"a.pdf", ""}, {"b.pdf", "x"}, {"c.pdf", ""}, {"d.pdf", Text(5000, 1)}, {"e.pdf", ""}}},
      {"only empty documents", {{"a.pdf", ""}, {"b.pdf", ""}}},
      {"a document exactly one block, then one spanning several",
       {{"block.bin", Mixed(block, 2)}, {"long.bin", Mixed(5 * block + 17, 3)}}},
      {"Czech names", {{"P\xC5\x99\xC3\xADloha \xC4\x8D.1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD.pdf", Text(3000, 4)}}},
      {"the same name twice", {{"faktura.pdf", Random(70000, 5)}, {"faktura.pdf", Text(70000, 6)}}},
      {"incompressible", {{"r.bin", Random(400000, 7)}}},
      {"compressible", {{"t.txt", Text(400000, 8)}}},
      {"mixed", {{"m.pdf", Mixed(600000, 9)}, {"n.pdf", Random(3, 10)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    T7zSettings s = Small();
    auto volumes = Pack(c.Docs, s);
    Check(c.Docs, volumes, s.VolumeSize);
    std::filesystem::remove_all(Dir / "out");
    std::filesystem::remove_all(Dir / "x");
    std::filesystem::remove_all(Dir / "in");
  }
}

TEST_F(Writer, CompressibleDataShrinksAndIncompressibleStaysNearItsSize) {
  std::vector<TDoc> docs = {{"t.txt", Text(1 << 20, 1)}, {"r.bin", Random(1 << 20, 2)}};
  auto volumes = Pack(docs, Small(FullVolume));
  ASSERT_EQ(volumes.size(), 1u);
  const auto size = std::filesystem::file_size(volumes[0]);
  // The text packs to well under a half; stored chunks cost 3 bytes in 64 KiB.
  EXPECT_LT(size, (1u << 20) + (1u << 20) / 2);
  EXPECT_GT(size, 1u << 20);
  Check(docs, volumes, FullVolume);
}

TEST_F(Writer, VolumesSmallerThanTheSignatureHeader) {
  std::vector<TDoc> docs = {{"a.txt", Text(300, 1)}};
  auto volumes = Pack(docs, Small(7));
  ASSERT_GT(volumes.size(), 10u);
  EXPECT_EQ(volumes[0], Base() + ".7z.001");
  Check(docs, volumes, 7);
}

TEST_F(Writer, ThreeThousandSmallDocuments) {
  std::vector<TDoc> docs;
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i)
    docs.push_back({"dopis_" + std::to_string(i) + ".pdf", i % 3 ? Mixed(rng() % 3000, rng()) : Text(rng() % 500, i)});
  T7zSettings s = Small(1 << 20);
  s.Lzma2.BlockSize = 256 * 1024;
  auto volumes = Pack(docs, s);
  Check(docs, volumes, s.VolumeSize);
}

TEST_F(Writer, SeededRandomDocumentSets) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<TDoc> docs;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      const size_t size = rng() % 4 == 0 ? rng() % 4 : rng() % 300000;
      const unsigned kind = rng() % 3;
      docs.push_back({"d" + std::to_string(i) + ".bin",
                      kind == 0 ? Random(size, rng()) : kind == 1 ? Text(size, rng()) : Mixed(size, rng())});
    }
    T7zSettings s;
    s.VolumeSize = 1000 + rng() % 200000;
    s.Lzma2.BlockSize = 4096 + rng() % 200000;
    s.Lzma2.ProbeSize = 256 + rng() % 8192;
    s.Lzma2.Threads = 1 + static_cast<int>(rng() % 4);
    s.Lzma2.MergeGap = rng() % 20000;
    auto volumes = Pack(docs, s);
    Check(docs, volumes, s.VolumeSize);
    std::filesystem::remove_all(Dir / "out");
    std::filesystem::remove_all(Dir / "x");
    std::filesystem::remove_all(Dir / "in");
  }
}

TEST_F(Writer, ProgressRunsFromNothingToTheTotalWithoutGoingBack) {
  std::vector<TDoc> docs = {{"a.pdf", Mixed(900000, 1)}, {"b.txt", Text(700000, 2)}, {"c.pdf", ""}};
  std::vector<std::pair<int64_t, int64_t>> seen;
  std::filesystem::create_directories(Dir / "out");
  T7zWriter w(Base(), Small());
  for (size_t i = 0; i < docs.size(); ++i) w.Add(Dir.Write("in/" + docs[i].Name, docs[i].Bytes), docs[i].Name);
  w.OnProgress = [&](int64_t Done, int64_t Total) { seen.emplace_back(Done, Total); };
  ASSERT_TRUE(w.Finish()) << w.ErrorText();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().first, 0);
  EXPECT_EQ(seen.back().first, 1600000);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, 1600000);
    if (i > 0) {
      EXPECT_GE(seen[i].first, seen[i - 1].first) << "at report " << i;
    }
  }
}

TEST_F(Writer, FirstOfTwoVolumesIsExactlyTheDefaultSize) {
  // Incompressible, so that the archive is just over one volume.
  std::vector<TDoc> docs = {{"big.pdf", Random(FullVolume + 3000000, 12)}, {"small.txt", "ahoj"}};
  T7zSettings s;
  auto volumes = Pack(docs, s);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1], Base() + ".7z.002");
  Check(docs, volumes, FullVolume);
}

// Failures end with the cause and leave only volumes that the writer lists.
class WriterFailure : public Writer {
 protected:
  // Runs the writer and checks that every file in the output folder is a listed volume.
  bool Run(T7zWriter& W) {
    const bool ok = W.Finish();
    std::vector<std::string> listed = W.Volumes();
    for (const auto& f : std::filesystem::directory_iterator(Dir / "out"))
      EXPECT_NE(std::find(listed.begin(), listed.end(), f.path().string()), listed.end()) << f.path();
    return ok;
  }
};

TEST_F(WriterFailure, UnreadableOrMissingDocument) {
  std::filesystem::create_directories(Dir / "out");
  std::filesystem::create_directories(Dir / "in/folder.pdf");
  struct Case {
    std::string Path;
    std::string Error;
  };
  ASSERT_EQ(::mkfifo((Dir / "in/doc.fifo").c_str(), 0600), 0);
  const Case cases[] = {
      {Dir / "in/missing.pdf", "Cannot open file " + (Dir / "in/missing.pdf")},
      {Dir / "in/folder.pdf", "Cannot open file " + (Dir / "in/folder.pdf") + ": " + MsgNotRegularDirectory},
      // Without a writer a FIFO would keep a plain open waiting for ever.
      {Dir / "in/doc.fifo", "Cannot open file " + (Dir / "in/doc.fifo") + ": " + MsgNotRegularFifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    T7zWriter w(Base(), Small());
    w.Add(Dir.Write("in/a.pdf", Mixed(200000, 1)), "a.pdf");
    w.Add(c.Path, "b.pdf");
    EXPECT_FALSE(Run(w));
    EXPECT_EQ(w.ErrorText().rfind(c.Error, 0), 0u) << w.ErrorText();
    for (const auto& v : w.Volumes()) std::filesystem::remove(v);
  }
}

TEST_F(WriterFailure, DocumentThatGrowsWhileRead) {
  std::filesystem::create_directories(Dir / "out");
  const std::string path = Dir.Write("in/a.pdf", Mixed(3 << 20, 1));
  T7zWriter w(Base(), Small());
  w.Add(path, "a.pdf");
  // The sizes are taken before the first document is read: it grows after that.
  w.OnDocument = [&](const std::string&) {
    std::string more(100, 'x');
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fwrite(more.data(), 1, more.size(), f);
    std::fclose(f);
  };
  EXPECT_FALSE(Run(w));
  EXPECT_EQ(w.ErrorText(), "File " + path + " changed while it was packed");
}

TEST_F(WriterFailure, FullDisk) {
  std::filesystem::create_directories(Dir / "out");
  // A limit on the size of a file stands in for a full disk: a write that passes it fails
  // (EFBIG) as one on a full disk does (ENOSPC).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 60000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  T7zWriter w(Base(), Small(100000));
  w.Add(Dir.Write("in/a.bin", Random(300000, 1)), "a.bin");
  const bool ok = w.Finish();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(w.ErrorText().rfind("Cannot write the volume " + Base() + ".7z.001: ", 0), 0u) << w.ErrorText();
  EXPECT_EQ(w.Volumes().size(), 1u);
}

// A name taken before we come, by a link planted there or anything else, is never written
// through: the packing fails and what the link points at stays as it was.
TEST_F(WriterFailure, VolumeNameTakenByALink) {
  std::filesystem::create_directories(Dir / "out");
  const std::string victim = Dir.Write("victim", "precious");
  std::filesystem::create_symlink(victim, Base() + ".7z.002");
  T7zWriter w(Base(), Small(50000));
  w.Add(Dir.Write("in/a.bin", Random(300000, 1)), "a.bin");
  EXPECT_FALSE(w.Finish());
  EXPECT_EQ(w.ErrorText().rfind("Cannot create the volume " + Base() + ".7z.002: ", 0), 0u) << w.ErrorText();
  EXPECT_EQ(w.Volumes().size(), 1u);
  EXPECT_EQ(ReadText(victim), "precious");
}

TEST_F(WriterFailure, TargetFolderMissing) {
  T7zWriter w(Dir / "nowhere/zakaz_1", Small());
  w.Add(Dir.Write("in/a.bin", "abc"), "a.bin");
  EXPECT_FALSE(w.Finish());
  EXPECT_EQ(w.ErrorText().rfind("Cannot create the volume " + (Dir / "nowhere/zakaz_1.7z.001"), 0), 0u)
      << w.ErrorText();
  EXPECT_TRUE(w.Volumes().empty());
}

TEST_F(WriterFailure, StopRequestEndsThePackingSoon) {
  std::filesystem::create_directories(Dir / "out");
  T7zSettings s;  // real blocks: the workers are busy when the stop comes
  s.VolumeSize = 1 << 20;
  T7zWriter w(Base(), s);
  for (int i = 0; i < 4; ++i) w.Add(Dir.Write("in/t" + std::to_string(i) + ".txt", Text(8 << 20, i)), "t.txt");
  int64_t done = 0;
  std::stop_source stop;
  std::chrono::steady_clock::time_point stopped{};
  w.OnProgress = [&](int64_t Done, int64_t) {
    done = Done;
    if (done < (4 << 20) || stop.stop_requested()) return;
    stopped = std::chrono::steady_clock::now();
    stop.request_stop();
  };
  w.Stop = stop.get_token();
  EXPECT_FALSE(Run(w));
  EXPECT_TRUE(w.Stopped());
  // About a second on a quiet machine; generous for a busy one.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_LT(done, 32 << 20);
}

}  // namespace
