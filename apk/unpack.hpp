// Putting an archive on disk below a folder, and writes that leave unchanged files alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apk/zip.hpp"

namespace apk {

// Progress of a long operation as (done, total); empty means no reports wanted.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Writes every entry below `dest`, refusing names that would not land inside it.
// Progress counts entries. False with `error` set on the first failure.
bool unpack(ZipReader& reader, const std::filesystem::path& dest, std::string& error,
            const ProgressCallback& progress);

// Writes `data` to `path` unless the file already holds exactly those bytes.
// True when the file holds the bytes afterwards.
bool write_file(const std::filesystem::path& path, const std::vector<unsigned char>& data);

}  // namespace apk
