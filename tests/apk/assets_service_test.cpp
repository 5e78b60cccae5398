// The extra service assets copied from a folder or a ZIP archive.
#include "apk/assets_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/archives.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::python_zip;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::write_bytes;
using Bytes = std::vector<unsigned char>;

// The usual tree, below x/ at the root of an archive or a folder.
const std::vector<std::pair<std::string, std::string>> kServiceTree = {
    {"y/x16000hz-16bit-mono/not-a-marker.wav", "n"},
    {"x/other.txt", "o"},
    {"x/assets_service/16000hz-16bit-mono/a.wav", "a"},
    {"x/assets_service/images/android/b.png", "b"},
    {"x/assets_service/c.7z", "c"},
    {"x/assets_service/d/e.7z", "e"},
    {"x/assets_service/16000hz-16bit-mono/more/f.wav", "f"},
};

// What every source that reaches x/assets_service yields. Names are relative to assets_service.
// x/other.txt, the loose c.7z at its top and everything under y/ (whose folder name only ends in a
// marker) are absent.
const std::map<std::string, Bytes> kServiceCopy = {
    {"16000hz-16bit-mono/a.wav", bytes_of("a")},
    {"16000hz-16bit-mono/more/f.wav", bytes_of("f")},
    {"images/android/b.png", bytes_of("b")},
    {"d/e.7z", bytes_of("e")},
};

TEST(ExtractAssetsService, FromAnArchiveAtAnyDepth) {
  TempDir dir;
  std::vector<std::tuple<std::string, Bytes, bool>> members;
  for (const auto& [name, text] : kServiceTree) members.emplace_back(name, bytes_of(text), true);
  fs::path archive = python_zip(dir, "service.zip", members);
  fs::path dest = dir / "out";
  // A file from before in the destination: the exact tree comparison shows the folder is replaced,
  // not merged into.
  testing_support::write_text(dest / "stale.txt", "from before");
  std::string error;
  ASSERT_TRUE(apk::extract_assets_service(archive, dest, error)) << error;
  EXPECT_EQ(tree(dest), kServiceCopy);
}

TEST(ExtractAssetsService, FromAFolderWhereverItPoints) {
  TempDir dir;
  fs::path top = dir / "top";
  for (const auto& [name, text] : kServiceTree) testing_support::write_text(top / name, text);
  struct Case {
    fs::path source;
    std::map<std::string, Bytes> expected;
  };
  // The archive's root, an outer folder, the service folder itself, a trailing slash and a path
  // with "." and ".." all give the same copy.
  const Case cases[] = {
      {top, kServiceCopy},
      {top / "x", kServiceCopy},
      {top / "x/assets_service", kServiceCopy},
      {top / "x/assets_service/", kServiceCopy},
      {top / "x/./assets_service/../assets_service", kServiceCopy},
      // The marker folder itself: its own name begins every item, so the prefix is empty.
      {top / "x/assets_service/16000hz-16bit-mono",
       {{"16000hz-16bit-mono/a.wav", bytes_of("a")},
        {"16000hz-16bit-mono/more/f.wav", bytes_of("f")}}},
      {top / "x/assets_service/16000hz-16bit-mono/",
       {{"16000hz-16bit-mono/a.wav", bytes_of("a")},
        {"16000hz-16bit-mono/more/f.wav", bytes_of("f")}}},
  };
  // Every case writes to the same dir/"out", so the exact match per case also shows that nothing
  // from the case before is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    std::string error;
    ASSERT_TRUE(apk::extract_assets_service(c.source, dir / "out", error)) << error;
    EXPECT_EQ(tree(dir / "out"), c.expected);
  }
}

TEST(ExtractAssetsService, FailuresAndTheirMessages) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  testing_support::write_text(dir / "plain.txt", "not an archive");
  fs::path no_markers =
      python_zip(dir, "no-markers.zip",
                 {{"a/b.wav", bytes_of("x"), false}, {"16000hz-16bit-mono", bytes_of("x"), false}});
  fs::path unsafe = python_zip(dir, "unsafe.zip",
                               {{"s/images/android/ok.png", bytes_of("ok"), false},
                                {"s/images/android/../../../evil", bytes_of("x"), false}});
  fs::path backslash =
      python_zip(dir, "backslash.zip", {{"images/android/a\\b", bytes_of("x"), false}});
  fs::path broken =
      python_zip(dir, "broken.zip", {{"s/images/android/bad.png", bytes_of("UNIQUEBYTES"), false}});
  Bytes raw = read_bytes(broken);
  // The stored bytes appear verbatim in the file, so flipping bit 0x20 of their first byte ('U' to
  // 'u') keeps the archive readable but breaks that member's checksum.
  raw[std::string(raw.begin(), raw.end()).find("UNIQUEBYTES")] ^= 0x20;
  write_bytes(broken, raw);

  struct Case {
    fs::path source;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.zip", "cannot open " + (dir / "missing.zip").string()},
      {dir / "plain.txt", (dir / "plain.txt").string() + " is not a zip archive"},
      {dir / "empty", "no 16000hz-16bit-mono/ or images/android/ in " + (dir / "empty").string()},
      {no_markers, "no 16000hz-16bit-mono/ or images/android/ in " + no_markers.string()},
      {unsafe, "unsafe file name: s/images/android/../../../evil"},
      {backslash, "unsafe file name: images/android/a\\b"},
      {broken,
       "cannot read s/images/android/bad.png: checksum mismatch in s/images/android/bad.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string());
    // The destination sits one level down, so anything written beside it shows up in the scan of
    // nest.
    fs::path dest = dir / "nest" / "out";
    // The stale file must be gone even though every case fails.
    testing_support::write_text(dest / "stale.txt", "from before");
    std::string error;
    EXPECT_FALSE(apk::extract_assets_service(c.source, dest, error));
    EXPECT_EQ(error, c.error);
    // Nothing outside the destination, nothing left from before.
    for (const auto& [name, data] : tree(dir / "nest")) {
      // rfind with position 0 is a starts-with test.
      EXPECT_EQ(name.rfind("out/", 0), 0u) << name;
      EXPECT_NE(name, "out/stale.txt");
    }
  }
}

TEST(ExtractAssetsService, NeverRemovesAFolderHoldingTheSource) {
  TempDir dir;
  const fs::path outer = dir / "outer";
  const fs::path svc = outer / "svc";
  testing_support::write_text(svc / "images/android/a.png", "a");
  const fs::path archive =
      python_zip(dir, "svc.zip", {{"images/android/z.png", bytes_of("z"), false}});
  fs::rename(archive, outer / "svc.zip");
  struct Case {
    fs::path source, dest;
  };
  // The source equals the destination (also written with a trailing empty part), or lies one or
  // two levels below it, or is reached through "..", or is an archive inside it. Each must be
  // refused before anything is removed.
  std::vector<Case> cases = {
      {svc, svc},
      {svc / "", svc},
      {svc, outer},
      {svc, dir.path()},
      {svc / "images", outer / "../outer"},
      {outer / "svc.zip", outer},
  };
  // A link whose target lies inside, where this system makes links (Wine makes none).
  std::error_code no_links;
  // The error_code form keeps a system without links from throwing; the link case is added only
  // when the link was made.
  fs::create_directory_symlink(svc, dir / "link", no_links);
  if (!no_links) cases.push_back({dir / "link", outer});
  // A snapshot of the whole temporary tree, which each refused case must leave byte for byte.
  const std::map<std::string, Bytes> before = tree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.string() + " into " + c.dest.string());
    std::string error;
    EXPECT_FALSE(apk::extract_assets_service(c.source, c.dest, error));
    EXPECT_EQ(error,
              "source " + c.source.string() + " lies inside the destination " + c.dest.string());
    EXPECT_EQ(tree(dir.path()), before);
  }

  // A folder whose name merely begins the source's path is replaced as usual.
  testing_support::write_text(dir / "out/stale.txt", "from before");
  std::string error;
  ASSERT_TRUE(apk::extract_assets_service(svc, dir / "out", error)) << error;
  EXPECT_EQ(tree(dir / "out"),
            (std::map<std::string, Bytes>{{"images/android/a.png", bytes_of("a")}}));
  // The source folder survives the copy.
  EXPECT_TRUE(fs::exists(svc / "images/android/a.png"));
}

// Makes `path` a regular file that cannot be opened for reading, if this system allows it.
bool make_unreadable(const fs::path& path) {
  // Windows has no mode bits that stop reading: permissions only mark a file read-only.
  if (testing_support::kWindows) return false;
  testing_support::write_text(path, "secret");
  // No bits at all, so an ordinary user cannot open the file.
  fs::permissions(path, fs::perms::none);
  if (!std::ifstream(path)) return true;
  // Permissions do not stop the super-user; a write-only kernel attribute does.
  fs::remove(path);
  // A kernel file that refuses reads even to the super-user; a link to it gives a path that cannot
  // be read. Skipped where the file is missing or turns out readable.
  const fs::path write_only = "/sys/bus/pci/rescan";
  if (!fs::is_regular_file(write_only) || std::ifstream(write_only)) return false;
  fs::create_symlink(write_only, path);
  return true;
}

TEST(ExtractAssetsService, UnreadableFolderFileNamesTheItem) {
  TempDir dir;
  testing_support::write_text(dir / "svc/images/android/a.png", "a");
  if (!make_unreadable(dir / "svc/images/android/locked.png"))
    GTEST_SKIP() << "no way to make an unreadable file here";
  std::string error;
  EXPECT_FALSE(apk::extract_assets_service(dir / "svc", dir / "out", error));
  // The item is named from the source folder's own name down, not by its full path.
  EXPECT_EQ(error, "cannot read svc/images/android/locked.png");
}

}  // namespace
