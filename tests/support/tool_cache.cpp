#include "support/tool_cache.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>
#include <memory>

#include "builder/downloads.hpp"
#include "support/adb_stub.hpp"
#include "support/https_peer.hpp"
#include "support/test_support.hpp"

namespace testing_support {

namespace {

// What the builder passes to the NDK's toolchain file is checked; the compilers stay the
// machine's own.
const char kNdkToolchain[] = R"(# Stand-in for the NDK's toolchain file in build-job tests.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_ABI ANDROID_PLATFORM)
if(NOT ANDROID_ABI STREQUAL "arm64-v8a" OR NOT ANDROID_PLATFORM MATCHES "^android-[0-9]+$")
  message(FATAL_ERROR "Unexpected ANDROID_ABI '${ANDROID_ABI}' or ANDROID_PLATFORM '${ANDROID_PLATFORM}'")
endif()
set(ANDROID TRUE)
)";

// The eight packages split across the two lists that write_devkitpro_lists writes: three in
// dkp-windows.db and five in dkp-libs.db.
const char* const kDevkitproPackages[] = {
    "devkita64-binutils", "devkita64-gcc", "devkita64-newlib", "libnx",
    "switch-tools",       "switch-sdl2",   "switch-mesa",      "switch-libdrm_nouveau",
};

// For example, "libnx" gives "libnx-1.0-1-any.pkg.tar.zst", the same file name that a list written
// without `newer` gives. A build therefore finds the seeded package current.
std::string package_file(const std::string& name) { return name + "-1.0-1-any.pkg.tar.zst"; }

// A missing tool adds a non-fatal failure and yields an empty path, so the link or copy made from
// it then fails through its error code.
fs::path program(const char* name) {
  const QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty()) ADD_FAILURE() << name << " is not on PATH";
  return found.toStdString();
}

// The folder of a pinned tool with its stamp; false when it cannot be made.
bool stamped(const fs::path& cache, builder::Tool tool, fs::path& folder) {
  // `folder` is an out-parameter that the caller reuses for the files it puts in that tool's
  // folder. The stamp is read back because only create_directories reports an error code; a failed
  // write_text shows up as a mismatch.
  const builder::Download* row = builder::download_for(tool);
  folder = cache / "tools" / row->folder.toStdString();
  std::error_code ec;
  fs::create_directories(folder, ec);
  write_text(folder / ".skarnbolt-sha256", row->sha256.toStdString());
  return !ec && read_text(folder / ".skarnbolt-sha256") == row->sha256.toStdString();
}

// The package server answering devkitPro's two package lists with the packages of the stamp
// written below. The program reads the server's address once, so there is one per process.
class DevkitproServer {
 public:
  // Each step needs the one before it: the lists go below the peer's root only once the peer is
  // up. The variable is set only after the lists exist, and `ok_` stays false when any step fails.
  DevkitproServer() {
    const QString base = QString::fromStdString(dir_.path().string());
    peer_ = std::make_unique<HttpsPeer>(base);
    if (!peer_->ok()) return;
    if (!write_devkitpro_lists(peer_->root().toStdString() + "/packages", false)) return;
    qputenv("SKARNBOLT_DEVKITPRO_SERVER", peer_->url("packages/").toUtf8());
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  std::unique_ptr<HttpsPeer> peer_;
  bool ok_ = false;
};

bool seed_devkitpro(const fs::path& cache) {
  // A function-local static, so the server is built on the first call and kept for the whole
  // process. A server that failed to start stays failed for every later call.
  static DevkitproServer server;
  if (!server.ok()) {
    ADD_FAILURE() << "the loopback devkitPro server did not start";
    return false;
  }
  const fs::path root = cache / "tools/devkitpro";
  std::string stamp;
  for (const char* name : kDevkitproPackages)
    stamp += (stamp.empty() ? "" : "\n") + package_file(name);
  fs::create_directories(root / "libnx/include");
  fs::create_directories(root / "devkitA64/bin");
  write_text(root / ".skarnbolt-packages", stamp);
  return true;
}

}  // namespace

bool seed_tool_cache(const fs::path& cache, bool android, bool switch_,
                     const std::string& adb_devices) {
  std::error_code ec;
  fs::path folder;
  // Each std::filesystem call given `ec` clears it on success, so every `!ec` check sees only the
  // most recent call.
  bool ok = stamped(cache, builder::Tool::CMake, folder);
  fs::create_directories(folder / "bin", ec);
  // A link, not a copy: CMake finds its modules next to the file it really is.
  if (!fs::exists(folder / "bin/cmake"))
    fs::create_symlink(program("cmake"), folder / "bin/cmake", ec);
  ok = ok && !ec && stamped(cache, builder::Tool::Ninja, folder);
  // A copy: the job adds execute permissions to it, which must not touch the machine's file.
  if (!fs::exists(folder / "ninja")) fs::copy_file(program("ninja"), folder / "ninja", ec);
  ok = ok && !ec && stamped(cache, builder::Tool::LlvmMingw, folder);
  fs::create_directories(folder / "bin", ec);
  ok = ok && !ec;
  if (android) {
    ok = ok && stamped(cache, builder::Tool::Ndk, folder);
    write_text(folder / "build/cmake/android.toolchain.cmake", kNdkToolchain);
    ok = ok && stamped(cache, builder::Tool::BuildTools, folder) &&
         stamped(cache, builder::Tool::Platform, folder);
    // `folder` names the Platform folder here, the last tool stamped, unless the BuildTools stamp
    // failed and short-circuited the `&&`.
    write_text(folder / "android.jar", "stand-in\n");
    ok = ok && stamped(cache, builder::Tool::PlatformTools, folder);
    write_adb_stub(seeded_adb(cache), adb_devices.empty() ? adb_listing({}) : adb_devices);
    ok = ok && stamped(cache, builder::Tool::Jdk, folder);
    fs::create_directories(folder / "bin", ec);
    ok = ok && !ec;
  }
  // seed_devkitpro is called before `ok` is tested, so the server and the stamp are set up even
  // when an earlier step already failed.
  if (switch_) ok = seed_devkitpro(cache) && ok;
  if (!ok) ADD_FAILURE() << "cannot seed the tool cache " << cache;
  return ok;
}

fs::path seeded_adb(const fs::path& cache) {
  // The same row folder that stamped() uses for PlatformTools, so the stub lands inside that
  // stamped folder.
  const builder::Download* row = builder::download_for(builder::Tool::PlatformTools);
  return cache / "tools" / row->folder.toStdString() / "adb";
}

void set_adb_devices(const fs::path& cache, const std::string& listing) {
  write_adb_stub(seeded_adb(cache), listing.empty() ? adb_listing({}) : listing);
}

bool copy_test_port(const fs::path& destination) {
  std::error_code ec;
  // The destination is removed first, so files from an earlier copy do not stay behind.
  fs::remove_all(destination, ec);
  fs::create_directories(destination, ec);
  if (!ec) fs::copy(fixtures_dir() / "port", destination, fs::copy_options::recursive, ec);
  if (ec) ADD_FAILURE() << "cannot copy the test port to " << destination << ": " << ec.message();
  return !ec;
}

bool write_devkitpro_lists(const fs::path& root, bool newer) {
  // The quoted root is spliced in as a Python string literal ahead of the script body.
  std::string script = "root = " + shell_quote(root.string()) + "\n";
  script += newer ? "newer = True\n" : "newer = False\n";
  script += R"(import hashlib, io, os, tarfile
os.makedirs(root + '/windows/x86_64', exist_ok=True)
version = '2.0-1' if newer else '1.0-1'
def package(folder, name):
    file = name + '-' + version + '-any.pkg.tar.gz'
    with tarfile.open(folder + '/' + file, 'w:gz') as tar:
        text = b'unpacked\n'
        info = tarfile.TarInfo('opt/devkitpro/' + name)
        info.size = len(text)
        tar.addfile(info, io.BytesIO(text))
    data = open(folder + '/' + file, 'rb').read()
    return file, len(data), hashlib.sha256(data).hexdigest()
def db(path, folder, names):
    with tarfile.open(path, 'w:gz') as tar:
        for name in names:
            if newer:
                file, size, sha = package(folder, name)
            else:
                file, size, sha = name + '-' + version + '-any.pkg.tar.zst', 1000, '0' * 64
            text = ('%NAME%\n' + name + '\n\n%FILENAME%\n' + file + '\n\n%CSIZE%\n' +
                    str(size) + '\n\n%SHA256SUM%\n' + sha + '\n').encode()
            info = tarfile.TarInfo(name + '-' + version + '/desc')
            info.size = len(text)
            tar.addfile(info, io.BytesIO(text))
db(root + '/windows/x86_64/dkp-windows.db', root + '/windows/x86_64',
   ['devkita64-binutils', 'devkita64-gcc', 'switch-tools'])
db(root + '/dkp-libs.db', root, ['devkita64-newlib', 'libnx', 'switch-sdl2', 'switch-mesa',
                                 'switch-libdrm_nouveau'])
)";
  std::string output;
  // Any Python error text is kept in the failure message.
  if (run_python(script, &output) == 0) return true;
  ADD_FAILURE() << "cannot make devkitPro's package lists: " << output;
  return false;
}

}  // namespace testing_support
