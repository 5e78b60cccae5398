// Archives made by Python's zipfile for the toolkit's tests, and the files a test finds written.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.hpp"

namespace testing_support {

// The files below a folder as relative '/'-separated names with their bytes.
inline std::map<std::string, std::vector<unsigned char>> tree(const std::filesystem::path& root) {
  std::map<std::string, std::vector<unsigned char>> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(root).generic_string()] = read_bytes(entry.path());
  return files;
}

inline std::string hex_of(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// An archive from (name, bytes, deflated) members in this order, made by Python's zipfile.
inline std::filesystem::path python_zip(
    const TempDir& dir, const std::string& file,
    const std::vector<std::tuple<std::string, std::vector<unsigned char>, bool>>& members) {
  std::string script =
      "import zipfile\nz = zipfile.ZipFile(" + shell_quote((dir / file).string()) + ", 'w')\n";
  int i = 0;
  for (const auto& [name, data, deflated] : members) {
    std::filesystem::path part = dir / (file + ".parts") / std::to_string(i++);
    write_bytes(part, data);
    script += "z.writestr(zipfile.ZipInfo(bytes.fromhex('" + hex_of(name) + "').decode()), open(" +
              shell_quote(part.string()) + ", 'rb').read(), " +
              (deflated ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + ")\n";
  }
  script += "z.close()\n";
  std::string output;
  EXPECT_EQ(run_python(script, &output), 0) << output;
  return dir / file;
}

}  // namespace testing_support
