/*
 * Tests of apk::extract against a game APK built by aapt with a library added by Python's zipfile,
 * and against small archives from python_zip. They cover which files land in the destination, the
 * progress calls, the .complete marker being absent until the end, a second run rewriting only
 * what changed, and the errors for a wrong library, unsafe or damaged members and an unwritable
 * icon. unzip and openssl act as outside references for member bytes and hashes. Every test
 * compares the resulting tree through tree() or names().
 */
#include "apk/extract.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "apk/android_res.hpp"
#include "support/archives.hpp"
#include "support/png.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::bytes_of;
using testing_support::make_png;
using testing_support::python_zip;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::run_python;
using testing_support::shell_quote;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::write_bytes;
using Bytes = std::vector<unsigned char>;

// Only the keys, for tests that compare which files exist and not their bytes.
std::set<std::string> names(const std::map<std::string, Bytes>& files) {
  std::set<std::string> out;
  for (const auto& [name, data] : files) out.insert(name);
  return out;
}

// ---- A game APK made by aapt, with the library added by Python's zipfile ----

struct GameApk {
  fs::path path;
  apk::GameSpec spec;
  std::map<std::string, Bytes> assets;  // below assets/
  Bytes library;
};

GameApk aapt_game(const TempDir& dir) {
  GameApk game;
  // Asset bytes total 12 + 0 + 150000 + 70000 = 220012, the figure the progress calls must reach.
  game.assets = {{"a.txt", bytes_of("first asset\n")},
                 {"empty.dat", {}},
                 {"sub/deeper/b.bin", testing_support::random_bytes(150000, 7)},
                 {"sub/c.txt", Bytes(70000, 'c')}};
  for (const auto& [name, data] : game.assets) write_bytes(dir / "assets" / name, data);
  write_bytes(dir / "res/drawable/icon.png", make_png(40, 40));
  write_bytes(dir / "res/drawable-hdpi/icon.png", make_png(72, 72));
  write_bytes(dir / "res/drawable-xxhdpi/icon.png", make_png(144, 144));
  testing_support::write_text(
      dir / "AndroidManifest.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" "
      "package=\"com.example.game\">\n"
      "  <application android:label=\"Game\" android:icon=\"@drawable/icon\"/>\n"
      "</manifest>\n");
  game.path = dir / "game.apk";
  std::string output;
  // aapt needs the framework resources at that fixed path. As the later lookups show, it files the
  // density folders under -v4 names.
  EXPECT_EQ(run("aapt package -f -M " + shell_quote((dir / "AndroidManifest.xml").string()) +
                    " -S " + shell_quote((dir / "res").string()) + " -A " +
                    shell_quote((dir / "assets").string()) +
                    " -I /usr/share/android-framework-res/framework-res.apk -F " +
                    shell_quote(game.path.string()),
                &output),
            0)
      << output;
  game.library = testing_support::random_bytes(300000, 11);
  write_bytes(dir / "libfoo.so", game.library);
  // Appends the library compressed, and prints its SHA-256 in lower-case hex with no newline, so
  // the output can go straight into the spec.
  EXPECT_EQ(run_python("import hashlib, zipfile\n"
                       "data = open(" +
                           shell_quote((dir / "libfoo.so").string()) +
                           ", 'rb').read()\n"
                           "z = zipfile.ZipFile(" +
                           shell_quote(game.path.string()) +
                           ", 'a', zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('lib/armeabi-v7a/libfoo.so', data)\n"
                           "z.close()\n"
                           "print(hashlib.sha256(data).hexdigest(), end='')\n",
                       &output),
            0)
      << output;
  game.spec = {"foo", "foo", output};
  return game;
}

// A member of an archive as unzip extracts it.
Bytes unzip_member(const fs::path& archive, const std::string& name) {
  std::string output;
  // The exit status is not checked; unzip -p writes the member's bytes to standard output.
  run("unzip -p " + shell_quote(archive.string()) + " " + shell_quote(name), &output);
  return bytes_of(output);
}

TEST(Extract, WritesEveryFileWithTheMarkerLast) {
  TempDir dir;
  GameApk game = aapt_game(dir);
  fs::path dest = dir / "data";
  // Progress calls must never see this marker, so extract has to remove it before writing any
  // asset.
  write_bytes(dest / ".complete", {});  // left by an earlier run

  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(game.path)) << reader.error;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  bool marker_seen = false;
  std::string error;
  ASSERT_TRUE(apk::extract(reader, game.spec, dest, error,
                           [&](std::uint64_t done, std::uint64_t total) {
                             calls.emplace_back(done, total);
                             marker_seen |= fs::exists(dest / ".complete");
                           }))
      << error;
  EXPECT_FALSE(marker_seen);

  std::map<std::string, Bytes> expected;
  std::uint64_t asset_bytes = 0;
  for (const auto& [name, data] : game.assets) {
    expected["assets/" + name] = data;
    asset_bytes += data.size();
  }
  // The largest density becomes both icon.png and the ICO; png_size's first value is the width,
  // 144 here.
  Bytes largest = unzip_member(game.path, "res/drawable-xxhdpi-v4/icon.png");
  ASSERT_EQ(apk::png_size(largest)->first, 144u);
  expected["icon.png"] = largest;
  expected["icon.ico"] = apk::png_to_ico(largest);
  // Each density is stored under its dpi: the plain folder as 160, hdpi as 240 and xxhdpi as 480.
  expected["icons/160.png"] = unzip_member(game.path, "res/drawable/icon.png");
  expected["icons/240.png"] = unzip_member(game.path, "res/drawable-hdpi-v4/icon.png");
  expected["icons/480.png"] = largest;
  expected["lib/libfoo.so"] = game.library;
  expected[".complete"] = {};
  EXPECT_EQ(tree(dest), expected);

  // The marker is the newest file.
  for (const auto& [name, data] : expected)
    EXPECT_LE(fs::last_write_time(dest / name), fs::last_write_time(dest / ".complete")) << name;

  // One call per asset file, counting bytes up to the total.
  ASSERT_EQ(calls.size(), game.assets.size());
  // The total stays at the sum of the asset sizes, and the done counts never go down.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, asset_bytes);
    if (i) {
      EXPECT_GE(calls[i].first, calls[i - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, asset_bytes);
}

TEST(Extract, SecondRunRewritesOnlyWhatChanged) {
  TempDir dir;
  GameApk game = aapt_game(dir);
  fs::path dest = dir / "data";
  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(game.path));
  std::string error;
  ASSERT_TRUE(apk::extract(reader, game.spec, dest, error, {})) << error;
  std::map<std::string, Bytes> first = tree(dest);

  // Back-date everything, and spoil one asset. The times are read back: Windows keeps them in
  // steps of 100 ns.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  // This file is back-dated with the others, so its rewrite must come from its content differing,
  // not from a newer time.
  testing_support::write_text(dest / "assets/sub/c.txt", "changed");
  std::map<std::string, fs::file_time_type> times;
  for (const auto& [name, data] : first) {
    fs::last_write_time(dest / name, old_time);
    times[name] = fs::last_write_time(dest / name);
  }

  ASSERT_TRUE(apk::extract(reader, game.spec, dest, error, {})) << error;
  // The spoiled asset is back to its APK bytes.
  EXPECT_EQ(tree(dest), first);
  for (const auto& [name, data] : first) {
    bool rewritten = fs::last_write_time(dest / name) != times[name];
    // The marker is removed first and written last on every run.
    EXPECT_EQ(rewritten, name == "assets/sub/c.txt" || name == ".complete") << name;
  }
}

TEST(Extract, WrongLibraryHashWritesNoLibraryAndNoMarker) {
  TempDir dir;
  GameApk game = aapt_game(dir);
  fs::path dest = dir / "data";
  write_bytes(dest / ".complete", {});
  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(game.path));

  struct Case {
    const char* what;
    apk::GameSpec spec;
    std::string error;
  };
  // An upper-case spelling of the right hash must still be refused: the comparison is
  // case-sensitive.
  std::string upper = game.spec.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"another hash", {"foo", "foo", std::string(64, '0')}, "unsupported build of libfoo.so"},
      {"the hash in upper case", {"foo", "foo", upper}, "unsupported build of libfoo.so"},
      {"no such library",
       {"bar", "bar", game.spec.sha256},
       "no lib/armeabi-v7a/libbar.so in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(apk::extract(reader, c.spec, dest, error, {}));
    EXPECT_EQ(error, c.error);
    // Assets and icons are written before the library is checked, so they stay. The marker from
    // before is removed, and no lib folder appears.
    std::set<std::string> written = names(tree(dest));
    EXPECT_TRUE(written.count("assets/a.txt"));
    EXPECT_TRUE(written.count("icon.png"));
    EXPECT_FALSE(fs::exists(dest / "lib"));
    EXPECT_FALSE(fs::exists(dest / ".complete"));
  }
}

std::string sha256_of(const Bytes& data) {
  TempDir dir;
  write_bytes(dir / "x", data);
  std::string output;
  run("openssl dgst -sha256 -r " + shell_quote((dir / "x").string()), &output);
  // openssl -r prints the digest followed by the file name, so the first 64 characters are the hex
  // digest.
  return output.substr(0, 64);
}

TEST(Extract, WithoutAssetsOrIconsStillWritesLibraryAndMarker) {
  TempDir dir;
  Bytes library = bytes_of("library");
  // A folder entry "assets/" carrying data counts toward the total but is not written.
  fs::path archive = python_zip(dir, "plain.apk",
                                {{"lib/armeabi-v7a/libfoo.so", library, true},
                                 {"assets/", bytes_of("xyz"), false},
                                 {"assets/one", bytes_of("12345"), true}});
  apk::GameSpec spec{"foo", "foo", sha256_of(library)};
  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(archive));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::string error;
  ASSERT_TRUE(apk::extract(reader, spec, dir / "data", error,
                           [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); }))
      << error;
  EXPECT_EQ(names(tree(dir / "data")),
            (std::set<std::string>{"assets/one", "lib/libfoo.so", ".complete"}));
  // One call for the one asset written: 5 bytes done of 8, where 8 = 3 + 5 includes the folder
  // entry's data.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 8}}));

  fs::path bare = python_zip(dir, "bare.apk", {{"lib/armeabi-v7a/libfoo.so", library, false}});
  apk::ZipReader bare_reader;
  ASSERT_TRUE(bare_reader.open(bare));
  calls.clear();
  ASSERT_TRUE(apk::extract(bare_reader, spec, dir / "bare", error,
                           [&](std::uint64_t d, std::uint64_t t) { calls.emplace_back(d, t); }))
      << error;
  // With no asset members there is no progress call at all.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(names(tree(dir / "bare")), (std::set<std::string>{"lib/libfoo.so", ".complete"}));
}

TEST(Extract, UnsafeOrDamagedAssetStopsEverythingAfterIt) {
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"assets/../x", "unsafe file name in the APK: assets/../x"},
      {"assets//x", "unsafe file name in the APK: assets//x"},
      {"assets/./x", "unsafe file name in the APK: assets/./x"},
      {"assets/a\\b", "unsafe file name in the APK: assets/a\\b"},
      {"assets/c:x", "unsafe file name in the APK: assets/c:x"},
      {"assets/sub/../../../outside", "unsafe file name in the APK: assets/sub/../../../outside"},
      // Names that Windows would write as a device, or not as given.
      {"assets/aux.png", "unsafe file name in the APK: assets/aux.png"},
      {"assets/CON/x", "unsafe file name in the APK: assets/CON/x"},
      {"assets/trailing.", "unsafe file name in the APK: assets/trailing."},
  };
  Bytes library = bytes_of("library");
  apk::GameSpec spec{"foo", "foo", sha256_of(library)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The bad name sits between two assets and before the library. Only the first asset may exist
    // afterwards: nothing later, no library and no marker.
    fs::path archive = python_zip(dir, "bad.apk",
                                  {{"assets/first", bytes_of("1"), false},
                                   {c.name, bytes_of("evil"), false},
                                   {"assets/later", bytes_of("2"), false},
                                   {"lib/armeabi-v7a/libfoo.so", library, false}});
    apk::ZipReader reader;
    ASSERT_TRUE(reader.open(archive));
    std::string error;
    // The nest level catches anything written beside the destination.
    fs::path dest = dir / "nest" / "data";
    EXPECT_FALSE(apk::extract(reader, spec, dest, error, {}));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(names(tree(dir / "nest")), (std::set<std::string>{"data/assets/first"}));
  }

  // A stored asset with a flipped byte reports the reader's own text.
  TempDir dir;
  fs::path archive = python_zip(dir, "crc.apk",
                                {{"assets/first", bytes_of("1"), false},
                                 {"assets/broken", bytes_of("UNIQUEBYTES"), false},
                                 {"lib/armeabi-v7a/libfoo.so", library, false}});
  Bytes raw = read_bytes(archive);
  std::string text(raw.begin(), raw.end());
  // The stored bytes appear verbatim, so flipping bit 0x20 of their first byte keeps the archive
  // readable but fails the checksum.
  raw[text.find("UNIQUEBYTES")] ^= 0x20;
  write_bytes(archive, raw);
  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(archive));
  std::string error;
  EXPECT_FALSE(apk::extract(reader, spec, dir / "data", error, {}));
  // The reader's text comes back as it is, with no prefix of its own.
  EXPECT_EQ(error, "checksum mismatch in assets/broken");
  EXPECT_EQ(names(tree(dir / "data")), (std::set<std::string>{"assets/first"}));
}

TEST(Extract, UnwritableIconReportsTheIconPng) {
  TempDir dir;
  GameApk game = aapt_game(dir);
  fs::path dest = dir / "data";
  // The folder blocks the ICO, yet the error names icon.png. The library and the marker are still
  // absent, since icons are handled before them.
  fs::create_directories(dest / "icon.ico");  // a folder where the ICO should go
  apk::ZipReader reader;
  ASSERT_TRUE(reader.open(game.path));
  std::string error;
  EXPECT_FALSE(apk::extract(reader, game.spec, dest, error, {}));
  EXPECT_EQ(error, "cannot write " + (dest / "icon.png").string());
  EXPECT_FALSE(fs::exists(dest / ".complete"));
  EXPECT_FALSE(fs::exists(dest / "lib"));
}

}  // namespace
