// The extra service assets, copied from a folder or a ZIP archive.
#pragma once

#include <filesystem>
#include <string>

namespace apk {

// Replaces `dest` with the extra service assets of a folder or a ZIP archive; refuses,
// removing nothing, when `dest` holds the source.
bool extract_assets_service(const std::filesystem::path& source, const std::filesystem::path& dest,
                            std::string& error);

}  // namespace apk
