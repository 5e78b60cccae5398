#include "apk/assets_service.hpp"

#include <fstream>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "apk/member_name.hpp"
#include "apk/unpack.hpp"
#include "apk/zip.hpp"

namespace apk {

namespace {

using Bytes = std::vector<unsigned char>;

// A whole file; none when it cannot be opened or yields fewer bytes than its size.
std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  Bytes data(size);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return data;
}

// One file of the extra-assets source: its '/'-separated UTF-8 name and how to read it.
struct Item {
  std::string name;
  std::function<std::optional<Bytes>()> read;
};

const std::string_view kSoundFolder = "16000hz-16bit-mono/";
const std::string_view kImageFolder = "images/android/";

// The part of the first name holding a marker folder at a segment start, before it.
std::optional<std::string> service_prefix(const std::vector<Item>& items) {
  for (const Item& item : items) {
    const std::string& name = item.name;
    for (std::size_t start = 0; start < name.size();) {
      if (name.compare(start, kSoundFolder.size(), kSoundFolder) == 0 ||
          name.compare(start, kImageFolder.size(), kImageFolder) == 0)
        return name.substr(0, start);
      std::size_t slash = name.find('/', start);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  return std::nullopt;
}

// Whether `path` is `folder` or lies somewhere below it, links resolved, so that removing
// the folder would take it along.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return false;
  std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
  if (ec) p = std::filesystem::absolute(path, ec).lexically_normal();
  for (;;) {
    std::error_code same_ec;
    if (std::filesystem::equivalent(p, folder, same_ec)) return true;
    if (!p.has_relative_path()) return false;
    p = p.parent_path();
  }
}

}  // namespace

bool extract_assets_service(const std::filesystem::path& source, const std::filesystem::path& dest,
                            std::string& error) {
  // `dest` is replaced as a whole; that must never destroy the user's own files.
  if (lies_within(source, dest)) {
    error = "source " + utf8_path(source) + " lies inside the destination " + utf8_path(dest);
    return false;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dest, ignored);

  std::vector<Item> items;
  ZipReader zip;  // outlives the items that read through it
  std::error_code ec;
  if (std::filesystem::is_directory(source, ec)) {
    std::filesystem::path root = std::filesystem::absolute(source, ec).lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    const std::filesystem::path base = root.parent_path();
    std::filesystem::recursive_directory_iterator it(root, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      std::filesystem::path file = it->path();
      const std::u8string name = file.lexically_relative(base).generic_u8string();
      items.push_back({std::string(name.begin(), name.end()), [file] { return read_file(file); }});
    }
    if (ec) {
      error = "cannot read " + utf8_path(source) + ": " + ec.message();
      return false;
    }
  } else {
    if (!zip.open(source)) {
      error = zip.error;
      return false;
    }
    for (const ZipEntry& entry : zip.entries) {
      if (!entry.name.empty() && entry.name.back() == '/') continue;
      items.push_back({entry.name, [&zip, &entry] { return zip.read(entry); }});
    }
  }

  const std::optional<std::string> prefix = service_prefix(items);
  if (!prefix) {
    error = "no 16000hz-16bit-mono/ or images/android/ in " + utf8_path(source);
    return false;
  }
  MemberSpellings spellings;
  for (const Item& item : items) {
    if (!item.name.starts_with(*prefix)) continue;
    const std::string relative = item.name.substr(prefix->size());
    // The service root may also hold the packed archives it came in; they are not assets.
    if (relative.find('/') == std::string::npos && relative.size() > 3 &&
        relative.compare(relative.size() - 3, 3, ".7z") == 0)
      continue;
    std::optional<std::filesystem::path> path;
    if (plain_member_name(relative) && spellings.add(relative)) path = from_utf8(relative);
    if (!path) {
      error = "unsafe file name: " + item.name;
      return false;
    }
    std::optional<Bytes> data = item.read();
    if (!data) {
      error = "cannot read " + item.name;
      if (!zip.error.empty()) error += ": " + zip.error;
      return false;
    }
    const std::filesystem::path target = dest / *path;
    if (!write_file(target, *data)) {
      error = "cannot write " + utf8_path(target);
      return false;
    }
  }
  return true;
}

}  // namespace apk
