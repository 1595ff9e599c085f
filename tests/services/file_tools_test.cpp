// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "services/TempFolder.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(PcFiles, WriteReadRoundTrip) {
  TempFolder dir;
  FileToolsObject f;
  TB binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<std::uint8_t>(i * 31));
  for (const TB& data : {TB{}, TB{0, 0x0D, 0x0A, 0xFF}, binary}) {
    const std::string path = dir / "image.zaqunit";
    ASSERT_EQ(f.FileSaveBin(path, data), kOk);
    TB back = {9, 9};
    ASSERT_EQ(f.FullFileReadBin(path, back), kOk);
    EXPECT_EQ(back, data);
  }
  const std::string text = std::string("line 1\r\nline 2\0\xE9", 16);
  ASSERT_EQ(f.FileSaveTxt(dir / "t.txt", text), kOk);
  std::string back = "stale";
  ASSERT_EQ(f.FullFileReadText(dir / "t.txt", back), kOk);
  EXPECT_EQ(back, text);
  // A save replaces the whole file, a shorter content included.
  ASSERT_EQ(f.FileSaveTxt(dir / "t.txt", "x"), kOk);
  EXPECT_EQ(Slurp(dir / "t.txt"), "x");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"image.zaqunit", "t.txt"})) << "no temporary files left";
}

TEST(PcFiles, MissingFileIsNotFoundAndLeavesTheOutput) {
  TempFolder dir;
  Put(dir / "plain", "p");
  FileToolsObject f;
  for (const std::string& path : {dir / "nothing.bin", dir / "no/such/folder.bin", dir / "plain/below", std::string()}) {
    TB data = {1, 2, 3};
    std::string text = "keep";
    EXPECT_EQ(f.FullFileReadBin(path, data), ZAQ_E_PC_NOT_FOUND) << path;
    EXPECT_EQ(f.FullFileReadText(path, text), ZAQ_E_PC_NOT_FOUND) << path;
    EXPECT_EQ(data, (TB{1, 2, 3}));
    EXPECT_EQ(text, "keep");
  }
}

TEST(PcFiles, ReadingAFolderIsAnIoFailure) {
  TempFolder dir;
  FileToolsObject f;
  TB data = {7};
  EXPECT_EQ(f.FullFileReadBin(dir.path().string(), data), ZAQ_E_PC_IO);
  EXPECT_EQ(data, TB{7});
}

TEST(PcFiles, FileAboveTheLimitIsTooLarge) {
  TempFolder dir;
  const std::string path = dir / "huge.bin";
  Put(path, "");
  fs::resize_file(path, 256u * 1024u * 1024u + 1);  // sparse: costs no disk space
  FileToolsObject f;
  TB data = {5};
  std::string text = "keep";
  EXPECT_EQ(f.FullFileReadBin(path, data), ZAQ_E_PC_TOO_LARGE);
  EXPECT_EQ(f.FullFileReadText(path, text), ZAQ_E_PC_TOO_LARGE);
  EXPECT_EQ(data, TB{5});
  EXPECT_EQ(text, "keep");
}

TEST(PcFiles, WriteIntoAMissingFolderFailsAndLeavesNothing) {
  TempFolder dir;
  Put(dir / "plain", "p");
  FileToolsObject f;
  EXPECT_EQ(f.FileSaveBin(dir / "missing/x.bin", TB{1}), ZAQ_E_PC_NOT_FOUND);
  EXPECT_EQ(f.FileSaveTxt(dir / "missing/deeper/x.txt", "t"), ZAQ_E_PC_NOT_FOUND);
  EXPECT_EQ(f.FileSaveTxt(dir / "plain/x.txt", "t"), ZAQ_E_PC_NOT_FOUND);  // the "folder" is a file
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"plain"});
  EXPECT_EQ(Slurp(dir / "plain"), "p");
}

TEST(PcFiles, PathWithoutAFileNameIsAnIoFailure) {
  TempFolder dir;
  FileToolsObject f;
  for (const std::string& path : {std::string(), dir / "", dir / "sub/", dir / "."})
    EXPECT_EQ(f.FileSaveTxt(path, "t"), ZAQ_E_PC_IO) << path;
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(PcFiles, FailedReplaceOfAFolderLeavesItWhole) {
  TempFolder dir;
  fs::create_directory(dir / "target");
  Put(dir / "target/inside", "old");
  FileToolsObject f;
  EXPECT_EQ(f.FileSaveBin(dir / "target", TB{1, 2, 3}), ZAQ_E_PC_IO);
  EXPECT_EQ(f.FileSaveTxt(dir / "target", "new"), ZAQ_E_PC_IO);
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  EXPECT_EQ(Slurp(dir / "target/inside"), "old");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"target"}) << "no temporary files left";
}

// A write that fails half way (the file size limit, which binds root too)
// leaves the old file as it was and no temporary file.
TEST(PcFiles, FailedWriteLeavesTheOldFileWhole) {
  TempFolder dir;
  const std::string path = dir / "table.bin";
  const std::string old(3000, 'o');
  Put(path, old);
  FileToolsObject f;

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 4096;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  // Nothing is printed while the limit holds.
  const Result big = f.FileSaveBin(path, TB(100000, 'n'));
  const Result text = f.FileSaveTxt(path, std::string(5000, 't'));
  const Result small = f.FileSaveTxt(dir / "small.txt", "fits");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(big, ZAQ_E_PC_IO);
  EXPECT_EQ(text, ZAQ_E_PC_IO);
  EXPECT_EQ(small, kOk);
  EXPECT_EQ(Slurp(path), old);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"small.txt", "table.bin"})) << "no temporary files left";
}

TEST(PcFiles, ReplacementKeepsThePermissions) {
  TempFolder dir;
  const std::string path = dir / "secret.bin";
  Put(path, "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  FileToolsObject f;
  ASSERT_EQ(f.FileSaveTxt(path, "new"), kOk);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Slurp(path), "new");
}

TEST(PathHelpers, Tabled) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    const char* dir;
  };
  const Case cases[] = {
      {"a/b/c.txt", "c.txt", "c", "a/b"},
      {"c.txt", "c.txt", "c", ""},
      {"", "", "", ""},
      {"noext", "noext", "noext", ""},
      {"a.b/c", "c", "c", "a.b"},
      {"arch.tar.gz", "arch.tar.gz", "arch.tar", ""},
      {"dir/.profile", ".profile", ".profile", "dir"},
      {"dir/.cfg.bak", ".cfg.bak", ".cfg", "dir"},
      {"trailing.", "trailing.", "trailing", ""},
      {"a/b/", "", "", "a/b"},
      {"/c.txt", "c.txt", "c", "/"},
      {"/", "", "", "/"},
      {"a//c", "c", "c", "a"},
      {"\\UNIT\\TABLES\\PASS.TBL", "PASS.TBL", "PASS", "\\UNIT\\TABLES"},
      {"C:\\x\\y.z", "y.z", "y", "C:\\x"},
      {"mixed\\dir/f.e", "f.e", "f", "mixed\\dir"},
  };
  FileToolsObject f;
  for (const auto& c : cases) {
    EXPECT_EQ(f.ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(f.ExtractFileNameWithoutExt(c.path), c.stem) << c.path;
    EXPECT_EQ(f.ExtractDir(c.path), c.dir) << c.path;
  }
}

TEST(Folders, DirExistsAndMakeDir) {
  TempFolder dir;
  Put(dir / "file", "f");
  FileToolsObject f;
  EXPECT_TRUE(f.DirExists(dir.path().string()));
  EXPECT_FALSE(f.DirExists(dir / "file"));
  EXPECT_FALSE(f.DirExists(dir / "none"));
  EXPECT_FALSE(f.DirExists(""));

  EXPECT_EQ(f.MakeDir(dir / "a/b/c"), kOk);
  EXPECT_TRUE(f.DirExists(dir / "a/b/c"));
  EXPECT_EQ(f.MakeDir(dir / "a/b/c"), kOk) << "an existing folder is fine";
  EXPECT_EQ(f.MakeDir(dir / "d/e/"), kOk);
  EXPECT_TRUE(f.DirExists(dir / "d/e"));
  EXPECT_EQ(f.MakeDir(dir / "file"), ZAQ_E_PC_IO);
  EXPECT_EQ(f.MakeDir(dir / "file/below"), ZAQ_E_PC_IO);
  EXPECT_EQ(f.MakeDir(""), ZAQ_E_PC_NOT_FOUND);
  EXPECT_EQ(Slurp(dir / "file"), "f");
}

// A batch leaves the folders' syncs to its Sync(): a folder that is gone
// by then fails it there, each folder once, and the writes landed whole.
TEST(Folders, ABatchSyncsEachFolderItWroteToOnceAtTheEnd) {
  TempFolder dir;
  FileToolsObject f;
  ASSERT_EQ(f.MakeDir(dir / "a"), kOk);
  ASSERT_EQ(f.MakeDir(dir / "b"), kOk);
  {
    FolderSyncBatch batch;
    for (const char* name : {"a/1", "a/2", "b/1"}) ASSERT_EQ(f.FileSaveTxt(dir / name, name), kOk);
    EXPECT_EQ(Slurp(dir / "a/2"), "a/2");
    fs::rename(dir / "a", dir / "moved");
    EXPECT_EQ(batch.Sync(), ZAQ_E_PC_IO) << "the sync of a was left to the batch";
    EXPECT_EQ(batch.Sync(), kOk) << "nothing is left to sync";
    ASSERT_EQ(f.FileSaveTxt(dir / "b/2", "b/2"), kOk);
    fs::remove_all(dir / "b");
    EXPECT_EQ(batch.Sync(), ZAQ_E_PC_IO);
  }
  // A folder synced on its own: there, or not.
  ASSERT_EQ(f.MakeDir(dir / "c"), kOk);
  EXPECT_EQ(f.SyncFolder(dir / "c"), kOk);
  EXPECT_EQ(f.SyncFolder(dir / "none"), ZAQ_E_PC_IO);
}

}  // namespace
}  // namespace zaq
