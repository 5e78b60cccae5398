#include "apk/unpack.hpp"

#include <fstream>
#include <optional>
#include <system_error>

#include "apk/member_name.hpp"

namespace apk {

namespace {

// The entry's name as a relative path below the destination, or nothing when it would land
// elsewhere or would not be written as named. A backslash separates folders on Windows, so it
// does here too: the same archive is refused or accepted everywhere, a name spelt two ways in
// letter case included.
std::optional<std::filesystem::path> relative_target(const std::string& stored,
                                                     MemberSpellings& spellings) {
  const std::optional<std::string> clean = safe_member_name(stored);
  // A name that folds away to nothing is the destination itself.
  if (!clean || clean->empty() || !spellings.add(*clean)) return std::nullopt;
  return from_utf8(*clean);
}

}  // namespace

bool unpack(ZipReader& reader, const std::filesystem::path& dest, std::string& error,
            const ProgressCallback& progress) {
  const std::uint64_t total = reader.entries.size();
  std::uint64_t done = 0;
  MemberSpellings spellings;
  for (const ZipEntry& entry : reader.entries) {
    std::optional<std::filesystem::path> relative = relative_target(entry.name, spellings);
    if (!relative) {
      error = "unsafe name in archive: " + entry.name;
      return false;
    }
    const std::filesystem::path target = dest / *relative;
    std::error_code ignored;
    if (!entry.name.empty() && entry.name.back() == '/') {
      std::filesystem::create_directories(target, ignored);
    } else {
      std::optional<std::vector<unsigned char>> data = reader.read(entry);
      if (!data) {
        error = reader.error;
        return false;
      }
      std::filesystem::create_directories(target.parent_path(), ignored);
      // Always written anew, so a file left by an earlier unpack never survives as is.
      std::filesystem::remove(target, ignored);
      if (!write_file(target, *data)) {
        error = "cannot write " + utf8_path(target);
        return false;
      }
    }
    ++done;
    if (progress) progress(done, total);
  }
  return true;
}

bool write_file(const std::filesystem::path& path, const std::vector<unsigned char>& data) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size == data.size()) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> existing(data.size());
    if (in &&
        in.read(reinterpret_cast<char*>(existing.data()),
                static_cast<std::streamsize>(existing.size())) &&
        existing == data) {
      return true;
    }
  }
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed flush at close sets the stream's failure bit too.
  out.close();
  return !out.fail();
}

}  // namespace apk
