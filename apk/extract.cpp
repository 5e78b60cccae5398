/*
 * Writes the game folder from an APK in a fixed order: asset members, then icons, then the
 * library, then the marker. The ".complete" marker is removed first and written last, so a run
 * that fails partway leaves no marker. Each failure that aborts the call sets `error` and returns
 * false. Asset names must be plain and free of letter-case twins before anything is written under
 * them.
 */
#include "apk/extract.hpp"

#include <optional>
#include <system_error>

#include "apk/android_res.hpp"
#include "apk/member_name.hpp"
#include "apk/sha256.hpp"

namespace apk {

using Bytes = std::vector<unsigned char>;

bool extract(ZipReader& reader, const GameSpec& spec, const std::filesystem::path& dest,
             std::string& error, const ProgressCallback& progress) {
  const std::string library = "lib" + spec.library + ".so";
  const std::filesystem::path library_dest = dest / "lib" / library;
  const std::filesystem::path marker = dest / ".complete";
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);

  std::uint64_t total = 0;
  // Directory entries count too, but `done` skips them, so progress may end below `total`.
  for (const ZipEntry& entry : reader.entries)
    if (entry.name.starts_with("assets/")) total += entry.uncompressed_size;

  std::uint64_t done = 0;
  // Only what is written is judged: real APKs hold names spelt two ways in letter case among
  // the resources that shrinking tools rename, which stay inside the APK.
  MemberSpellings spellings;
  for (const ZipEntry& entry : reader.entries) {
    // Every name here starts with "assets/", so back() always has a character to read.
    if (!entry.name.starts_with("assets/") || entry.name.back() == '/') continue;
    std::optional<std::filesystem::path> relative;
    if (plain_member_name(entry.name) && spellings.add(entry.name))
      relative = from_utf8(entry.name);
    if (!relative) {
      error = "unsafe file name in the APK: " + entry.name;
      return false;
    }
    const std::filesystem::path target = dest / *relative;
    {
      std::optional<Bytes> data = reader.read(entry);
      if (!data) {
        error = reader.error;
        return false;
      }
      if (!write_file(target, *data)) {
        error = "cannot write " + utf8_path(target);
        return false;
      }
    }
    done += entry.uncompressed_size;
    if (progress) progress(done, total);
  }

  const std::vector<IconFile> icons = app_icons(reader);
  if (!icons.empty()) {
    const std::filesystem::path icon_png = dest / "icon.png";
    // app_icons sorts by area, largest first, so the front icon becomes icon.png and icon.ico.
    std::optional<Bytes> largest = reader.read(icons.front().path);
    if (!largest || !write_file(icon_png, *largest) ||
        !write_file(dest / "icon.ico", png_to_ico(*largest))) {
      error = "cannot write " + utf8_path(icon_png);
      return false;
    }
    largest.reset();
    for (const IconFile& icon : icons) {
      std::optional<Bytes> data = reader.read(icon.path);
      if (!data) continue;
      // Without a density qualifier Android treats a resource as medium density.
      const unsigned density = icon.density ? icon.density : 160;
      // A failed write here is ignored; only the main icon can fail the call.
      write_file(dest / "icons" / (std::to_string(density) + ".png"), *data);
    }
  }

  std::optional<Bytes> data = reader.read(library_path(spec));
  if (!data) {
    error = reader.error;
    return false;
  }
  // Refuses a library whose bytes differ from the one build the spec names, before anything is
  // written for it.
  if (sha256_hex(data->data(), data->size()) != spec.sha256) {
    error = "unsupported build of " + library;
    return false;
  }
  // A library name holding a separator would be written somewhere else.
  if (!plain_member_name(library) || !write_file(library_dest, *data) || !write_file(marker, {})) {
    error = "cannot write " + utf8_path(library_dest);
    return false;
  }
  return true;
}

}  // namespace apk
