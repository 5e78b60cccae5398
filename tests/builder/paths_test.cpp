// Workspace folders: sizes, both layouts, portable data, the short cache link and unpacked copies.
//
// The folder globals are set once per run, so every layout is exercised in a fresh process: the
// test executable, hard-linked to wherever the scenario needs "the program's folder", is run
// again as a driver that performs a list of steps and prints the resulting folders.
#include "builder/paths.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// ---- The driver side, registered only when the executable is started as a driver.

void drive_steps() {
  // The folder functions run inside a Qt application of their own, made here in the driver
  // process.
  int argc = 1;
  char name[] = "driver";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  // Steps are separated by ';'; "root:" carries the folder after its five characters, empty steps
  // are skipped, and an unknown step fails the driver, which drive then sees as a nonzero exit.
  std::stringstream steps(std::getenv("SKARNBOLT_T_ACTIONS"));
  std::string step;
  while (std::getline(steps, step, ';')) {
    if (step == "portable")
      builder::use_portable_data();
    else if (step.rfind("root:", 0) == 0)
      builder::set_data_root(QString::fromStdString(step.substr(5)));
    else if (step == "shorten")
      builder::shorten_cache();
    else if (step == "remove_unpacked")
      builder::remove_unpacked_app();
    else if (step == "finish_removal")
      builder::finish_unpacked_app_removal();
    else if (!step.empty())
      FAIL() << "unknown step " << step;
  }
  // Each folder goes out as "@@key=value", so drive can pick these lines out of everything else
  // the test framework prints.
  auto put = [](const char* key, const QString& value) {
    std::printf("@@%s=%s\n", key, value.toStdString().c_str());
  };
  put("data_root", builder::data_root());
  put("cache_dir", builder::cache_dir());
  put("log_dir", builder::log_dir());
  put("data_dir", builder::data_dir());
  put("home_dir", builder::home_dir());
  put("unpacked_app_dir", builder::unpacked_app_dir());
  // The list is joined with '|' so that it fits on one line.
  put("legacy_cache_dirs", builder::legacy_cache_dirs().join('|'));
  put("source_dir", builder::source_dir());
  put("sdl3_kit_dir", builder::sdl3_kit_dir());
  std::fflush(stdout);
}

// Evaluated during static initialization, before googletest runs any test.
const bool g_driver = register_driver("SKARNBOLT_T_ACTIONS", drive_steps);

// ---- The test side.

using Env = std::vector<std::pair<std::string, std::string>>;
using Folders = std::map<std::string, std::string>;

// This executable at folder/driver, so that it runs from `folder`.
fs::path place_program(const fs::path& folder) { return place_self(folder / "driver"); }

// Runs the driver with only the given workspace variables set; the folders it printed.
Folders drive(const fs::path& program, const std::string& steps, const fs::path& home,
              const Env& env) {
  // env -u removes the four variables that pick a layout, so the caller's own environment cannot
  // leak into a case; HOME is always set to the given folder.
  std::string command =
      "env -u LOCALAPPDATA -u APPDATA -u SKARNBOLT_BUILDER_HOME -u APPIMAGE HOME=" +
      shell_quote(home.string()) + " SKARNBOLT_T_ACTIONS=" + shell_quote(steps);
  // The given variables come after, so a case can set any of the removed ones back, even to an
  // empty value.
  for (const auto& [key, value] : env) command += " " + key + "=" + shell_quote(value);
  // Only the Driver.run test runs in the child.
  command += " " + shell_quote(program.string()) + " --gtest_filter=Driver.run";
  std::string output;
  // A nonzero status means a step failed or the driver crashed; the output is shown with the
  // failure.
  const int status = run(command, &output);
  EXPECT_EQ(status, 0) << output;
  Folders folders;
  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("@@", 0) != 0) continue;
    const auto eq = line.find('=');
    // The key is the text between "@@" and the first '=', and the value is the rest of the line.
    folders[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  // Nine keys, one for each put call in drive_steps.
  EXPECT_EQ(folders.size(), 9u) << output;
  return folders;
}

// A fresh folder with a short path, for the cache-length rule.
class ShortDir {
 public:
  ShortDir() {
    // A short name under /tmp, because the cache rule turns on path length and other test folders
    // may already be too long; mkdtemp fills in the X's in place.
    char name[] = "/tmp/skb.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ShortDir() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A stand-in for `tool` first in PATH that logs each call ("<working folder> <arguments>").
Env logging_tool(const fs::path& bin, const std::string& tool, const fs::path& log) {
  std::string real;
  // Finds the real tool before the logging script shadows it, then strips the trailing newline.
  run("command -v " + tool, &real);
  while (!real.empty() && real.back() == '\n') real.pop_back();
  // The script appends the working folder and the arguments to the log, then execs the real tool
  // with the same arguments.
  write_text(bin / tool, "#!/bin/sh\necho \"$(pwd) $*\" >> " + shell_quote(log.string()) +
                             "\nexec " + shell_quote(real) + " \"$@\"\n");
  fs::permissions(bin / tool, fs::perms::owner_all);
  // With bin first in PATH, the driver and whatever it starts pick up the script.
  return {{"PATH", bin.string() + ":" + std::getenv("PATH")}};
}

int line_count(const fs::path& file) {
  // A missing log means the tool was never called.
  if (!fs::exists(file)) return 0;
  std::stringstream lines(read_text(file));
  int count = 0;
  for (std::string line; std::getline(lines, line);) ++count;
  return count;
}

std::string sha256_name(const std::string& text) {
  std::string out;
  // The first eight hex digits of SHA-256 over the lowercased text, the link name the tests
  // expect; the text is embedded in a triple-quoted Python string.
  run_python("import hashlib,sys\nsys.stdout.write(hashlib.sha256(" + std::string("'''") + text +
                 "'''.lower().encode()).hexdigest()[:8])\n",
             &out);
  return out;
}

TEST(FormatSize, MebibytesBelowATenthOfAGibibyteThenGibibytes) {
  struct Case {
    qint64 bytes;
    const char* text;
  };
  // 0.1 GiB is 107374182.4 bytes: 107374182 stays in MiB and reads 102 (102.4), one byte more
  // reads 0.1 GiB, and 1610612736 is exactly 1.5 GiB.
  const Case cases[] = {
      {0, "0 MiB"},
      {107374182, "102 MiB"},
      {107374183, "0.1 GiB"},
      {1610612736, "1.5 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(builder::format_size(c.bytes), c.text) << c.bytes;
}

// Only what CMake's scripts and Ninja's files cannot carry is refused; other unusual names,
// spaces, brackets, ampersands, non-Latin letters, build fine.
TEST(DataFolder, OnlyCharactersABuildCannotCarryAreRefused) {
  // Each of these paths must give an empty refusal text.
  for (const char* fine : {"/home/ann/My Games (old) & new", "/data/Spiele-äöü/日本/x|y",
                           "/srv/a$b'c`d!e%f@g+h=i,j~k[l]{m}"}) {
    EXPECT_EQ(builder::refused_data_folder(QString::fromUtf8(fine)), "") << fine;
  }
  // Each refused path names its offending character in curly quotes, while newline, tab and DEL
  // share one phrase.
  const struct {
    const char* folder;
    const char* said;
  } refused[] = {
      {"/a;b", "“;”"},
      {"/a#b", "“#”"},
      {"/a\"b", "“\"”"},
      {"/a\\b", "“\\”"},
      {"/a\nb", "line breaks or other control characters"},
      {"/a\tb", "line breaks or other control characters"},
      {"/a\x7f"
       "b",
       "line breaks or other control characters"},
  };
  for (const auto& each : refused) {
    EXPECT_EQ(builder::refused_data_folder(QString::fromUtf8(each.folder)),
              "The data folder " + QString::fromUtf8(each.folder) +
                  " cannot be used for builds: its path must not contain " +
                  QString::fromUtf8(each.said) + ". Please rename its folder or use another one.")
        << each.folder;
  }
}

TEST(TreeSize, CountsHiddenFilesButNeitherFollowsNorCountsLinks) {
  TempDir dir;
  // Only regular files count: 1000 + 234 = 1234, the hidden file included.
  write_bytes(dir / "tree/a.bin", std::vector<unsigned char>(1000));
  write_bytes(dir / "tree/sub/.hidden", std::vector<unsigned char>(234));
  write_bytes(dir / "outside/big.bin", std::vector<unsigned char>(100000));
  // Neither the folder link nor the link to the 100000-byte file may add to the total.
  fs::create_directory_symlink(dir / "outside", dir / "tree/sub/to-outside");
  fs::create_symlink(dir / "outside/big.bin", dir / "tree/big-link");
  EXPECT_EQ(builder::tree_size(QString::fromStdString((dir / "tree").string())), 1234);
  // A missing tree has size 0.
  EXPECT_EQ(builder::tree_size(QString::fromStdString((dir / "missing").string())), 0);
}

TEST(Workspace, PortableFolderIsSoughtInTheHomeVariableTheAppImageOrBesideTheProgram) {
  TempDir dir;
  const fs::path program = place_program(dir / "program");
  fs::create_directories(dir / "chosen");
  fs::create_directories(dir / "image");
  write_text(dir / "image/Game.AppImage", "");
  const std::string chosen = (dir / "chosen").string();
  const std::string image = (dir / "image/Game.AppImage").string();
  struct Case {
    const char* what;
    Env env;
    fs::path home;
  };
  // The cases fix the precedence: a nonempty home variable, cleaned of "//./", beats APPIMAGE; an
  // empty one is passed over in favour of the AppImage's folder; with neither, the program's own
  // folder is used.
  const Case cases[] = {
      {"home variable, cleaned", {{"SKARNBOLT_BUILDER_HOME", chosen + "//./"}}, dir / "chosen"},
      {"home variable wins",
       {{"SKARNBOLT_BUILDER_HOME", chosen}, {"APPIMAGE", image}},
       dir / "chosen"},
      {"empty home variable, AppImage",
       {{"SKARNBOLT_BUILDER_HOME", ""}, {"APPIMAGE", image}},
       dir / "image"},
      {"beside the program", {}, dir / "program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = c.env;
    // LOCALAPPDATA is set in every case, so the per-user layout would have somewhere to go if the
    // portable folder were refused.
    env.push_back({"LOCALAPPDATA", (dir / "local").string()});
    const Folders f = drive(program, "portable", dir / "user", env);
    // The portable root is always skarnbolt-builder-data inside the chosen home.
    const std::string root = (c.home / "skarnbolt-builder-data").string();
    EXPECT_EQ(f.at("home_dir"), c.home.string());
    EXPECT_EQ(f.at("data_root"), root);
    EXPECT_EQ(f.at("log_dir"), root + "/logs");
    EXPECT_EQ(f.at("data_dir"), root + "/builder");
    EXPECT_TRUE(fs::is_directory(root));
    // The write probe has to be removed once the folder has proved writable.
    EXPECT_FALSE(fs::exists(root + "/.write-test"));
  }
}

// A program folder, home variable or AppImage path that does not decode as text names no folder
// that the user chose: the per-user layout stays, and nothing is made at the file-system root.
TEST(Workspace, UndecodableFoldersNeverGivePortableData) {
  TempDir dir;
  // Remembered so that the last check only blames a root-level folder this test could have made.
  const bool root_had_one = fs::exists("/skarnbolt-builder-data");
  struct Case {
    const char* what;
    fs::path program_folder;
    Env env;
  };
  const Case cases[] = {
      {"program folder", dir / "program\xe9", {}},
      {"home variable",
       dir / "program",
       {{"SKARNBOLT_BUILDER_HOME", (dir / "chosen\xff").string()}}},
      {"AppImage's folder",
       dir / "program",
       {{"APPIMAGE", (dir / "image\xff/Game.AppImage").string()}}},
  };
  // The AppImage file exists, so only its undecodable folder name can lead to refusal.
  fs::create_directories(dir / "image\xff");
  write_text(dir / "image\xff/Game.AppImage", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = place_program(c.program_folder);
    Env env = c.env;
    env.push_back({"LOCALAPPDATA", (dir / "local").string()});
    const Folders f = drive(program, "portable", dir / "user", env);
    EXPECT_EQ(f.at("data_root"), "");
    // After refusal the cache comes from the per-user folder under LOCALAPPDATA.
    EXPECT_EQ(f.at("cache_dir"), (dir / "local/skarnbolt/c").string());
    EXPECT_FALSE(fs::exists(c.program_folder / "skarnbolt-builder-data"));
  }
  EXPECT_FALSE(fs::exists(dir / "chosen\xff"));
  // "\xef\xbf\xbd" is U+FFFD in UTF-8, which a lossy decode would put in place of the bad byte;
  // neither spelling may be created.
  EXPECT_FALSE(fs::exists(dir / "chosen\xef\xbf\xbd"));
  EXPECT_FALSE(fs::exists(dir / "image\xff/skarnbolt-builder-data"));
  EXPECT_FALSE(fs::exists(dir / "image\xef\xbf\xbd"));
  if (!root_had_one) {
    EXPECT_FALSE(fs::exists("/skarnbolt-builder-data"));
  }
}

TEST(Workspace, PortableLayoutWithoutALinkKeepsEverythingBelowTheDataRoot) {
  ShortDir dir;
  const fs::path program = place_program(dir.path() / "p");
  const Folders f = drive(program, "portable", dir.path() / "u",
                          {{"SKARNBOLT_BUILDER_HOME", (dir.path() / "h").string()}});
  const std::string root = (dir.path() / "h/skarnbolt-builder-data").string();
  // Checks the premise: root plus "/cache" fits in 60 characters, so no short link is needed.
  ASSERT_LE(root.size() + 6, 60u);
  EXPECT_EQ(f.at("data_root"), root);
  EXPECT_EQ(f.at("cache_dir"), root + "/cache");
  EXPECT_EQ(f.at("log_dir"), root + "/logs");
  EXPECT_EQ(f.at("data_dir"), root + "/builder");
  // Without a link, the per-user links folder is never made.
  EXPECT_FALSE(fs::exists(dir.path() / "u/skarnbolt/l"));
}

TEST(Workspace, UnwritablePortableFolderLeavesThePerUserLayout) {
  TempDir dir;
  const fs::path program = place_program(dir / "program");
  // Both fail even for root: a path through a regular file cannot be made, and a folder
  // standing where the probe file goes cannot be opened for writing.
  write_text(dir / "blocker", "");
  // A folder sitting where the probe file goes makes the probe write fail.
  fs::create_directories(dir / "probe-blocked/skarnbolt-builder-data/.write-test");
  const std::string local = (dir / "local").string();
  struct Case {
    const char* what;
    Env env;
    std::string cache;
    std::string data;
  };
  // With the portable folder refused, the cache is LOCALAPPDATA/skarnbolt/c when that is set and
  // HOME/skarnbolt/c otherwise, with data in the sibling data folder.
  const Case cases[] = {
      {"folder cannot be made, LOCALAPPDATA",
       {{"SKARNBOLT_BUILDER_HOME", (dir / "blocker").string()}, {"LOCALAPPDATA", local}},
       local + "/skarnbolt/c",
       local + "/skarnbolt/data"},
      {"probe cannot be written, home folder",
       {{"SKARNBOLT_BUILDER_HOME", (dir / "probe-blocked").string()}},
       (dir / "user/skarnbolt/c").string(),
       (dir / "user/skarnbolt/data").string()},
      // Never the file-system root when LOCALAPPDATA is set but empty.
      {"empty LOCALAPPDATA, home folder",
       {{"SKARNBOLT_BUILDER_HOME", (dir / "blocker").string()}, {"LOCALAPPDATA", ""}},
       (dir / "user/skarnbolt/c").string(),
       (dir / "user/skarnbolt/data").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Folders f = drive(program, "portable", dir / "user", c.env);
    EXPECT_EQ(f.at("data_root"), "");
    EXPECT_EQ(f.at("cache_dir"), c.cache);
    // In the per-user layout the logs share the cache folder.
    EXPECT_EQ(f.at("log_dir"), c.cache);
    EXPECT_EQ(f.at("data_dir"), c.data);
    EXPECT_EQ(f.at("legacy_cache_dirs"), "");
  }
  // The blocking folder is left as it was.
  EXPECT_TRUE(fs::is_directory(dir / "probe-blocked/skarnbolt-builder-data/.write-test"));
}

TEST(Workspace, PortableUseTakesOverTheOldCacheAndCopiesTheKeystore) {
  TempDir dir;
  const fs::path program = place_program(dir / "program");
  const fs::path local = dir / "local";
  const fs::path root = dir / "home/skarnbolt-builder-data";
  write_text(local / "skarnbolt/c/downloads/tool.zip", "old cache");
  write_text(local / "skarnbolt/data/android.keystore", "user key");
  const Env env = {{"SKARNBOLT_BUILDER_HOME", (dir / "home").string()},
                   {"LOCALAPPDATA", local.string()}};
  // The first portable start moves the per-user cache into the portable one but copies the
  // keystore, so the per-user key stays in place.
  drive(program, "portable", dir / "user", env);
  EXPECT_EQ(read_text(root / "cache/downloads/tool.zip"), "old cache");
  EXPECT_FALSE(fs::exists(local / "skarnbolt/c"));
  EXPECT_EQ(read_text(root / "builder/android.keystore"), "user key");
  EXPECT_EQ(read_text(local / "skarnbolt/data/android.keystore"), "user key");

  // Existing portable data is never replaced; the per-user cache then stays behind as legacy.
  write_text(local / "skarnbolt/c/downloads/newer.zip", "newer cache");
  write_text(local / "skarnbolt/data/android.keystore", "other user key");
  // A second start keeps the portable cache and keystore as they are and lists the per-user cache
  // as legacy.
  const Folders f = drive(program, "portable", dir / "user", env);
  EXPECT_FALSE(fs::exists(root / "cache/downloads/newer.zip"));
  EXPECT_EQ(read_text(local / "skarnbolt/c/downloads/newer.zip"), "newer cache");
  EXPECT_EQ(read_text(root / "builder/android.keystore"), "user key");
  EXPECT_EQ(f.at("legacy_cache_dirs"), (local / "skarnbolt/c").string());
}

TEST(ShortCache, CachePathsLongerThanSixtyCharactersGetAReusedLink) {
  ShortDir dir;
  const fs::path local = dir.path() / "l";
  const fs::path links = local / "skarnbolt/l";
  const fs::path program = place_program(dir.path() / "p");
  const fs::path log = dir.path() / "ln.log";
  Env env = logging_tool(dir.path() / "bin", "ln", log);
  env.push_back({"LOCALAPPDATA", local.string()});
  // Data roots whose cache path ("<root>/cache") is exactly `length` characters long.
  auto root_of_length = [&](std::size_t length) {
    const std::string base = (dir.path() / "r").string() + std::to_string(length) + "-";
    return base + std::string(length - 6 - base.size(), 'x');
  };

  const std::string root60 = root_of_length(60);
  // 60 characters are still allowed: the cache stays in place and ln is never run.
  Folders f = drive(program, "root:" + root60 + ";shorten", dir.path() / "u", env);
  EXPECT_EQ(f.at("cache_dir"), root60 + "/cache");
  EXPECT_EQ(line_count(log), 0);

  const std::string root61 = root_of_length(61);
  const std::string cache61 = root61 + "/cache";
  // The link is named by sha256_name of the full cache path and sits in the per-user links folder.
  const std::string link = (links / sha256_name(cache61)).string();
  f = drive(program, "root:" + root61 + ";shorten", dir.path() / "u", env);
  EXPECT_EQ(f.at("cache_dir"), link);
  // Only the cache goes through the link; the logs stay below the real root.
  EXPECT_EQ(f.at("log_dir"), root61 + "/logs");
  EXPECT_EQ(fs::read_symlink(link), cache61);
  // The real cache folder is made, so the link has a target.
  EXPECT_TRUE(fs::is_directory(cache61));
  EXPECT_EQ(line_count(log), 1);

  // A second start finds the link and runs no command.
  f = drive(program, "root:" + root61 + ";shorten", dir.path() / "u", env);
  EXPECT_EQ(f.at("cache_dir"), link);
  EXPECT_EQ(line_count(log), 1);
}

TEST(ShortCache, RootsDifferingOnlyInCaseShareTheLinkName) {
  ShortDir dir;
  const fs::path program = place_program(dir.path() / "p");
  const std::string long_part = "/A-Data-Root-Long-Enough-To-Need-A-Short-Link-Somewhere";
  std::vector<std::string> names;
  for (const std::string& root :
       {dir.path().string() + long_part,
        dir.path().string() + QString::fromStdString(long_part).toLower().toStdString()}) {
    // Each root gets its own LOCALAPPDATA, so the second run cannot just reuse the first run's
    // link.
    ShortDir local;
    const Folders f = drive(program, "root:" + root + ";shorten", dir.path() / "u",
                            {{"LOCALAPPDATA", local.path().string()}});
    const fs::path link = f.at("cache_dir");
    EXPECT_EQ(link.parent_path(), local.path() / "skarnbolt/l");
    names.push_back(link.filename().string());
  }
  ASSERT_EQ(names.size(), 2u);
  // Lowercasing before hashing makes both names equal: eight lowercase hex digits.
  EXPECT_EQ(names[0], names[1]);
  EXPECT_EQ(names[0].size(), 8u);
  EXPECT_EQ(names[0].find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ShortCache, APlainFolderWhereTheLinkBelongsIsLeftAlone) {
  ShortDir dir;
  const fs::path local = dir.path() / "l";
  const fs::path program = place_program(dir.path() / "p");
  const fs::path log = dir.path() / "ln.log";
  Env env = logging_tool(dir.path() / "bin", "ln", log);
  env.push_back({"LOCALAPPDATA", local.string()});
  const std::string root = dir.path().string() + "/a-data-root-long-enough-to-need-a-short-link";
  // A real folder takes the name the link would use.
  const fs::path in_the_way = local / "skarnbolt/l" / sha256_name(root + "/cache");
  write_text(in_the_way / "mine.txt", "keep");

  // ln is run once, yet the cache keeps its long path, and the folder and its file stay untouched.
  const Folders f = drive(program, "root:" + root + ";shorten", dir.path() / "u", env);
  EXPECT_EQ(line_count(log), 1);
  EXPECT_EQ(f.at("cache_dir"), root + "/cache");
  EXPECT_FALSE(fs::is_symlink(in_the_way));
  std::vector<fs::path> inside;
  for (const auto& entry : fs::directory_iterator(in_the_way)) inside.push_back(entry.path());
  EXPECT_EQ(inside, std::vector<fs::path>{in_the_way / "mine.txt"});
}

TEST(ShortCache, DanglingLinksAreRemovedWhetherOrNotALinkIsNeeded) {
  ShortDir dir;
  const fs::path program = place_program(dir.path() / "p");
  // One root short enough to need no link and one long enough to need one, so the cleanup is
  // checked both ways.
  for (const std::string& tail :
       {std::string("/s"), std::string("/a-data-root-long-enough-to-need-a-short-link")}) {
    SCOPED_TRACE(tail);
    ShortDir local;
    const fs::path links = local.path() / "skarnbolt/l";
    fs::create_directories(links);
    fs::create_directories(dir.path() / "alive");
    // "gone" is never created, so this link dangles, while "alive" points at a real folder.
    fs::create_directory_symlink(dir.path() / "gone", links / "deadbeef");
    fs::create_directory_symlink(dir.path() / "alive", links / "0badf00d");
    write_text(links / "notes.txt", "plain file");
    drive(program, "root:" + dir.path().string() + tail + ";shorten", dir.path() / "u",
          {{"LOCALAPPDATA", local.path().string()}});
    EXPECT_FALSE(fs::is_symlink(links / "deadbeef"));
    EXPECT_TRUE(fs::is_symlink(links / "0badf00d"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "alive"));
    EXPECT_EQ(read_text(links / "notes.txt"), "plain file");
  }
}

TEST(ProgramFolder, SourcesAndSdl3KitAreFoundBesideTheProgramInOrder) {
  TempDir dir;
  // A source tree needs both CMakeLists.txt and a games folder; case c's tree beside the program
  // has only the latter.
  auto source_tree = [](const fs::path& folder) {
    write_text(folder / "CMakeLists.txt", "");
    fs::create_directories(folder / "games");
  };
  // An SDL3 kit is recognised by its SDL3Config.cmake.
  auto sdl3_kit = [](const fs::path& folder) {
    write_text(folder / "lib/cmake/SDL3/SDL3Config.cmake", "");
  };
  struct Case {
    const char* what;
    fs::path bin;
    std::string source;  // empty: the compiled-in fallback
    std::string sdl3;
  };
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
  // a: every candidate qualifies; b: only the bundle layout; c: only the installed layout, and
  // an incomplete tree beside the program; d: nothing.
  source_tree(a / "bin/source");
  source_tree(a / "Resources/source");
  sdl3_kit(a / "bin/sdl3");
  sdl3_kit(a / "share/skarnbolt-builder/sdl3");
  source_tree(b / "Resources/source");
  source_tree(c / "share/skarnbolt-builder/source");
  fs::create_directories(c / "bin/source/games");
  sdl3_kit(c / "share/skarnbolt-builder/sdl3");
  fs::create_directories(d / "bin");
  // The program sits in <x>/bin, so "beside the program" is bin itself, with Resources and share
  // as its siblings; case a shows bin/source chosen before Resources/source and bin/sdl3 before
  // share, and case c shows the incomplete bin/source passed over.
  const Case cases[] = {
      {"all there", a / "bin", (a / "bin/source").string(), (a / "bin/sdl3").string()},
      {"bundle", b / "bin", (b / "Resources/source").string(), ""},
      {"installed", c / "bin", (c / "share/skarnbolt-builder/source").string(),
       (c / "share/skarnbolt-builder/sdl3").string()},
      {"none", d / "bin", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Folders f = drive(place_program(k.bin), "", dir / "user", {});
    EXPECT_EQ(f.at("sdl3_kit_dir"), k.sdl3);
    if (!k.source.empty()) {
      EXPECT_EQ(f.at("source_dir"), k.source);
    } else {
      // With no candidate, the path must be absolute and lie outside the test folder.
      EXPECT_TRUE(fs::path(f.at("source_dir")).is_absolute()) << f.at("source_dir");
      EXPECT_NE(f.at("source_dir").rfind(dir.path().string(), 0), 0u) << f.at("source_dir");
    }
  }
}

TEST(UnpackedCopy, FoundBelowEitherRootWhateverTheLetterCase) {
  TempDir dir;
  const fs::path local = dir / "local";
  const fs::path home = dir / "home";
  const std::string root = (home / "skarnbolt-builder-data").string();
  struct Case {
    const char* what;
    fs::path program_dir;
    std::string steps;
    std::string copy;
  };
  // A copy is the folder two levels above the program, under <root>/app or
  // LOCALAPPDATA/skarnbolt/app; letter case is ignored when matching, the root and "app" come back
  // in their own spelling, and the copy's own name keeps its case on disk ("Release", "v2"). The
  // per-user root counts even in the portable layout.
  const Case cases[] = {
      {"portable root", root + "/app/release/bin", "portable", root + "/app/release"},
      {"portable root, other case", home / "Skarnbolt-Builder-Data/APP/Release/bin", "portable",
       root + "/app/Release"},
      {"per-user root, other case", local / "Skarnbolt/App/v2/bin", "",
       (local / "skarnbolt/app/v2").string()},
      {"per-user root in the portable layout", local / "skarnbolt/app/v3/bin", "portable",
       (local / "skarnbolt/app/v3").string()},
      {"elsewhere", dir / "elsewhere/bin", "portable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path program = place_program(c.program_dir);
    const Folders f =
        drive(program, c.steps, dir / "user",
              {{"SKARNBOLT_BUILDER_HOME", home.string()}, {"LOCALAPPDATA", local.string()}});
    EXPECT_EQ(f.at("unpacked_app_dir"), c.copy);
  }
}

TEST(UnpackedCopy, NoPerUserRootWithoutLocalAppData) {
  TempDir dir;
  // With LOCALAPPDATA unset only the portable root counts; the home folder stands in for the
  // per-user cache but never for the root of unpacked copies.
  const fs::path user = dir / "user";
  fs::create_directories(user / "skarnbolt/c");
  fs::create_directories(user / "skarnbolt/app");
  // The program lies under HOME's skarnbolt/app, which must not count as an unpacked copy.
  const fs::path program = place_program(user / "skarnbolt/app/v1/bin");
  const Folders f =
      drive(program, "portable", user, {{"SKARNBOLT_BUILDER_HOME", (dir / "home").string()}});
  EXPECT_EQ(f.at("unpacked_app_dir"), "");
  EXPECT_EQ(f.at("legacy_cache_dirs"), "");  // the per-user cache was taken over
  EXPECT_TRUE(fs::is_directory(dir / "home/skarnbolt-builder-data/cache"));
}

TEST(UnpackedCopy, LegacyFoldersLeaveOutTheOneHoldingTheRunningCopy) {
  TempDir dir;
  const fs::path local = dir / "local";
  const fs::path home = dir / "home";
  fs::create_directories(home / "skarnbolt-builder-data/cache");
  fs::create_directories(local / "skarnbolt/c");
  fs::create_directories(local / "skarnbolt/app/v1");
  const Env env = {{"SKARNBOLT_BUILDER_HOME", home.string()}, {"LOCALAPPDATA", local.string()}};
  const std::string user_cache = (local / "skarnbolt/c").string();
  const std::string user_apps = (local / "skarnbolt/app").string();

  // Portable data already exists, so nothing is taken over and both per-user folders are legacy,
  // joined by '|'.
  Folders f = drive(place_program(dir / "elsewhere"), "portable", dir / "user", env);
  EXPECT_EQ(f.at("legacy_cache_dirs"), user_cache + "|" + user_apps);
  // Running from a copy in the per-user app folder keeps that folder out of the legacy list.
  f = drive(place_program(local / "skarnbolt/app/v2/bin"), "portable", dir / "user", env);
  EXPECT_EQ(f.at("legacy_cache_dirs"), user_cache);
  // In the per-user layout nothing is legacy.
  f = drive(place_program(dir / "elsewhere"), "", dir / "user", env);
  EXPECT_EQ(f.at("legacy_cache_dirs"), "");
}

TEST(UnpackedCopy, RemovalKeepsTheRunningCopyUntilAfterExit) {
  TempDir dir;
  const fs::path apps = dir / "home/skarnbolt-builder-data/app";
  // An older copy, a hidden folder, and a folder link leading outside the apps folder.
  write_text(apps / "old/bin/driver", "older copy");
  write_text(apps / ".hidden/keep.txt", "hidden");
  write_text(dir / "outside/precious.txt", "not ours");
  fs::create_directory_symlink(dir / "outside", apps / "linked");
  const fs::path program = place_program(apps / "current/bin");
  const fs::path log = dir / "sh.log";
  // The logging sh records the detached command when it starts.
  Env env = logging_tool(dir / "bin", "sh", log);
  env.push_back({"SKARNBOLT_BUILDER_HOME", (dir / "home").string()});

  // The removal is requested and finished within one driver run.
  drive(program, "portable;remove_unpacked;finish_removal", dir / "user", env);
  EXPECT_TRUE(fs::exists(program));  // the removal waits about three seconds
  // The other copies go at once: the link is removed without touching its target, and the hidden
  // folder stays.
  EXPECT_FALSE(fs::exists(apps / "old"));
  EXPECT_FALSE(fs::exists(apps / "linked"));
  EXPECT_EQ(read_text(dir / "outside/precious.txt"), "not ours");
  EXPECT_TRUE(fs::exists(apps / ".hidden/keep.txt"));
  // The detached command outlives the program; it runs in the folder above the roots of
  // unpacked copies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Waits up to 15 s for the command to be logged and the running copy to disappear.
  while ((line_count(log) == 0 || fs::exists(apps / "current")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(line_count(log), 1);
  // The log line starts with its working folder, dir/home/skarnbolt-builder-data, followed by a
  // space and the arguments.
  EXPECT_EQ(read_text(log).rfind((dir / "home/skarnbolt-builder-data").string() + " ", 0), 0u)
      << read_text(log);
  EXPECT_FALSE(fs::exists(apps / "current"));
  EXPECT_TRUE(fs::is_directory(apps));
}

TEST(UnpackedCopy, NothingIsRemovedOrStartedWithoutACopyOrARequest) {
  TempDir dir;
  const fs::path log = dir / "sh.log";
  Env env = logging_tool(dir / "bin", "sh", log);
  env.push_back({"SKARNBOLT_BUILDER_HOME", (dir / "home").string()});
  const fs::path apps = dir / "home/skarnbolt-builder-data/app";
  write_text(dir / "elsewhere/sibling/file.txt", "x");
  write_text(apps / "old/file.txt", "x");

  // With the program outside any root, the request removes nothing, not even a sibling folder.
  drive(place_program(dir / "elsewhere/bin"), "portable;remove_unpacked;finish_removal",
        dir / "user", env);
  // Finishing without a prior request starts nothing.
  drive(place_program(apps / "current/bin"), "portable;finish_removal", dir / "user", env);
  // Leaves time for a detached command, had one started, to reach the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(dir / "elsewhere/sibling/file.txt"));
  EXPECT_TRUE(fs::exists(apps / "old/file.txt"));
  EXPECT_TRUE(fs::exists(apps / "current/bin/driver"));
  EXPECT_EQ(line_count(log), 0);
}

}  // namespace
