// The one rule for archive member names, directly and through every toolkit caller.
#include "apk/member_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "apk/assets_service.hpp"
#include "apk/extract.hpp"
#include "apk/sha256.hpp"
#include "support/member_names.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

// Each byte becomes two lowercase hex digits, so "A\n" gives "410a". The script reads the text
// back with bytes.fromhex, so quotes, backslashes and bytes that are not UTF-8 reach Python
// unchanged.
std::string hex_of(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

using Members = std::vector<std::pair<std::string, std::string>>;

// ZIP archives made by Python's zipfile in one run, each with its members (name, content) in
// order. Names are written as raw bytes, UTF-8 or not: each under a stand-in of its length, then
// patched.
void raw_zips(const std::vector<std::pair<fs::path, Members>>& archives) {
  // One script covers every archive, so a single Python run builds them all. The names z and
  // patches are rebound for each archive.
  std::string script = "import zipfile\n";
  for (const auto& [path, members] : archives) {
    const std::string quoted = ts::shell_quote(path.string());
    script += "z = zipfile.ZipFile(" + quoted + ", 'w')\npatches = []\n";
    int i = 0;
    for (const auto& [name, content] : members) {
      script += "name = bytes.fromhex('" + hex_of(name) + "')\n" + "stand_in = ('\\x7f%d\\x7f' % " +
                std::to_string(i++) +
                ").ljust(len(name), '~').encode()\n"
                "assert len(stand_in) == len(name)\n"
                "patches.append((stand_in, name))\n"
                "z.writestr(stand_in.decode(), bytes.fromhex('" +
                hex_of(content) + "'))\n";
    }
    // A member name is stored twice, in the local header and in the central directory. The count
    // of exactly two makes the replace touch only those name fields and never content bytes. Any
    // other count fails the assert, and the script exits nonzero.
    script +=
        "z.close()\n"
        "data = open(" +
        quoted +
        ", 'rb').read()\n"
        "for stand_in, name in patches:\n"
        "    assert data.count(stand_in) == 2\n"
        "    data = data.replace(stand_in, name)\n"
        "open(" +
        quoted + ", 'wb').write(data)\n";
  }
  // The script's output is captured so that a failed run shows Python's message beside the
  // expectation.
  std::string output;
  EXPECT_EQ(ts::run_python(script, &output), 0) << output;
}

// Every file below `root`, relative and '/'-separated, in UTF-8.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  // A folder that was never created lists as empty, so a caller that refused before writing
  // anything can still be compared.
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    // generic_u8string gives '/' separators and UTF-8 bytes on every system, so the listing
    // compares directly with names as they are stored in the archives.
    const std::u8string name = item.path().lexically_relative(root).generic_u8string();
    out.emplace_back(name.begin(), name.end());
  }
  // Sorting removes any dependence on the order in which the directory iteration returns entries.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MemberName, FoldsTheFormOfNamesThatStayInside) {
  struct Case {
    std::string name;
    std::string clean;
  };
  // A backslash counts as a separator, and "." and empty segments drop. Each ".." removes the
  // segment before it. A name that folds to nothing, such as "a/.." or "", yields an empty string
  // rather than a refusal.
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"./a//b/", "a/b"},
      {"a\\b\\c", "a/b/c"},
      {"a/../b", "b"},
      {"a/b/../../c", "c"},
      {"a/..", ""},
      {"./", ""},
      {"", ""},
      {".hidden/x", ".hidden/x"},
      {"con_/console.txt", "con_/console.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apk::safe_member_name(c.name), c.clean) << c.name;
  }
  // Rooted, drive-letter and climbing names are refused. So are line breaks. "con/../a" is refused
  // although ".." would remove the device segment, so every segment is checked before folding, not
  // only what remains.
  for (const std::string name : {"/a", "\\a", "//host/share", "C:a", "../a", "a/../../b", "..",
                                 "a\\..\\..", "con/../a", "a\nb", "a\rb"}) {
    EXPECT_EQ(apk::safe_member_name(name), std::nullopt) << name;
  }
}

// Every form through the helper, unpacking, extraction and the extra-assets copy, which agree.
TEST(MemberName, EveryCallerTakesEveryFormTheSameWay) {
  const std::string library = "library";
  // The last field is the SHA-256 hex of the same bytes stored as lib/armeabi-v7a/libfoo.so, so
  // that member is the one the spec matches.
  const apk::GameSpec spec{
      "foo", "foo",
      apk::sha256_hex(reinterpret_cast<const unsigned char*>(library.data()), library.size())};
  ts::TempDir dir;
  const std::vector<ts::NameForm>& forms = ts::name_forms();
  std::vector<std::pair<fs::path, Members>> archives;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const fs::path folder = dir / std::to_string(i);
    const std::string& name = forms[i].name;
    // Each form gets three archives, one per caller. In each, a harmless member sits before the
    // form's name, so the listings show what is written before a refusal.
    archives.push_back({folder / "plain.zip", {{"before.txt", "b"}, {name, "x"}}});
    archives.push_back({folder / "game.apk",
                        {{"assets/before.txt", "b"},
                         {"assets/" + name, "x"},
                         {"lib/armeabi-v7a/libfoo.so", library}}});
    archives.push_back({folder / "extra.zip",
                        {{"images/android/before.png", "b"}, {"images/android/" + name, "x"}}});
  }
  // The folders must exist before Python opens archive paths inside them.
  for (std::size_t i = 0; i < forms.size(); ++i) fs::create_directories(dir / std::to_string(i));
  raw_zips(archives);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const ts::NameForm& form = forms[i];
    const fs::path folder = dir / std::to_string(i);
    SCOPED_TRACE(form.what);
    // The helper's verdict must equal the form's own safe flag, so the helper and the callers are
    // held to one list.
    EXPECT_EQ(apk::safe_member_name(form.name).has_value(), form.safe);
    std::string error;
    std::vector<std::string> written = {"before.txt"};
    if (form.safe) written.push_back(form.name);
    std::sort(written.begin(), written.end());

    const fs::path dest = folder / "unpacked";
    apk::ZipReader plain;
    ASSERT_TRUE(plain.open(folder / "plain.zip")) << plain.error;
    // On refusal the error quotes the stored name unchanged.
    EXPECT_EQ(apk::unpack(plain, dest, error, {}), form.safe) << error;
    if (!form.safe) {
      EXPECT_EQ(error, "unsafe name in archive: " + form.name);
    }
    EXPECT_EQ(files_below(dest), written);

    std::vector<std::string> assets = {"assets/before.txt"};
    if (form.safe) assets.push_back("assets/" + form.name);
    // The library is written as lib/libfoo.so, without its ABI folder. It is expected only for
    // safe forms because it comes after the refused assets member, and extract stops there.
    if (form.safe) assets.push_back("lib/libfoo.so");
    std::sort(assets.begin(), assets.end());
    apk::ZipReader game;
    ASSERT_TRUE(game.open(folder / "game.apk")) << game.error;
    EXPECT_EQ(apk::extract(game, spec, folder / "data", error, {}), form.safe) << error;
    if (!form.safe) {
      EXPECT_EQ(error, "unsafe file name in the APK: assets/" + form.name);
    }
    std::vector<std::string> data = files_below(folder / "data");
    // The marker file is left out here. The next test checks that it appears only on success.
    data.erase(std::remove(data.begin(), data.end(), ".complete"), data.end());
    EXPECT_EQ(data, assets);

    std::vector<std::string> service = {"images/android/before.png"};
    if (form.safe) service.push_back("images/android/" + form.name);
    std::sort(service.begin(), service.end());
    EXPECT_EQ(apk::extract_assets_service(folder / "extra.zip", folder / "extra", error), form.safe)
        << error;
    if (!form.safe) {
      EXPECT_EQ(error, "unsafe file name: images/android/" + form.name);
    }
    EXPECT_EQ(files_below(folder / "extra"), service);
  }
}

// Names that Windows writes as one file or folder: each caller refuses them where it writes
// them; an APK may hold them where nothing is written, as shrunk resources do.
TEST(MemberName, NamesSpeltTwoWaysInLetterCaseAreRefusedWhereTheyAreWritten) {
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    bool safe;
  };
  // Each case is two members whose names differ only in letter case, either as whole files or as a
  // shared folder. The last two cases are legitimate pairs that must pass.
  const Case cases[] = {
      {"one file", "Include/x.h", "include/x.h", false},
      {"one folder", "Include/a.h", "include/b.h", false},
      {"a file and a folder", "Data", "data/x", false},
      {"accented capitals", "\xC3\x89t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt", false},
      {"Cyrillic", "\xD0\x94.txt", "\xD0\xB4.txt", false},
      {"Greek", "\xCE\xA3.txt", "\xCF\x83.txt", false},
      {"one folder spelt alike", "d/x.h", "d/y.h", true},
      {"names that differ in more than letter case", "a.h", "b.H", true},
  };
  const std::string library = "library";
  const apk::GameSpec spec{
      "foo", "foo",
      apk::sha256_hex(reinterpret_cast<const unsigned char*>(library.data()), library.size())};
  ts::TempDir dir;
  std::vector<std::pair<fs::path, Members>> archives;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path folder = dir / std::to_string(i);
    fs::create_directories(folder);
    archives.push_back({folder / "plain.zip", {{c.first, "1"}, {c.second, "2"}}});
    archives.push_back({folder / "game.apk",
                        {{"assets/" + c.first, "1"},
                         {"assets/" + c.second, "2"},
                         {"lib/armeabi-v7a/libfoo.so", library}}});
    archives.push_back({folder / "shrunk.apk",
                        {{"res/" + c.first, "1"},
                         {"res/" + c.second, "2"},
                         {"assets/a.txt", "a"},
                         {"lib/armeabi-v7a/libfoo.so", library}}});
    archives.push_back({folder / "extra.zip",
                        {{"images/android/" + c.first, "1"}, {"images/android/" + c.second, "2"}}});
  }
  raw_zips(archives);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path folder = dir / std::to_string(i);
    SCOPED_TRACE(c.what);
    // add returns false for a spelling that clashes in case with an earlier one. Adding an
    // identical spelling again is not a clash, even after a refusal.
    apk::MemberSpellings spellings;
    EXPECT_TRUE(spellings.add(c.first));
    EXPECT_EQ(spellings.add(c.second), c.safe);
    EXPECT_TRUE(spellings.add(c.first));

    std::string error;
    apk::ZipReader plain;
    ASSERT_TRUE(plain.open(folder / "plain.zip")) << plain.error;
    EXPECT_EQ(apk::unpack(plain, folder / "unpacked", error, {}), c.safe) << error;
    if (!c.safe) {
      // The error names the second member, the one found to clash.
      EXPECT_EQ(error, "unsafe name in archive: " + c.second);
    }

    apk::ZipReader game;
    ASSERT_TRUE(game.open(folder / "game.apk")) << game.error;
    EXPECT_EQ(apk::extract(game, spec, folder / "data", error, {}), c.safe) << error;
    if (!c.safe) {
      EXPECT_EQ(error, "unsafe file name in the APK: assets/" + c.second);
    }
    // The marker exists only when every member was written.
    EXPECT_EQ(fs::exists(folder / "data/.complete"), c.safe);

    apk::ZipReader shrunk;
    ASSERT_TRUE(shrunk.open(folder / "shrunk.apk")) << shrunk.error;
    // Extraction of shrunk.apk must succeed whatever the names under res/ are, so the clash check
    // there is not applied.
    EXPECT_TRUE(apk::extract(shrunk, spec, folder / "shrunk", error, {})) << error;

    EXPECT_EQ(apk::extract_assets_service(folder / "extra.zip", folder / "extra", error), c.safe)
        << error;
    if (!c.safe) {
      // Clashes under images/android/ are refused with the second spelling named.
      EXPECT_EQ(error, "unsafe file name: images/android/" + c.second);
    }
  }
}

}  // namespace
