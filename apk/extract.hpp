// The game data folder of an identified game, written from its APK.
#pragma once

#include <filesystem>
#include <string>

#include "apk/identify.hpp"
#include "apk/unpack.hpp"
#include "apk/zip.hpp"

namespace apk {

// Writes the game data folder of an identified game (assets, icons, checked library,
// then the ".complete" marker). Progress counts bytes of assets.
bool extract(ZipReader& reader, const GameSpec& spec, const std::filesystem::path& dest,
             std::string& error, const ProgressCallback& progress);

}  // namespace apk
