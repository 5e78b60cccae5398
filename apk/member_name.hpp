// Names of archive members that every system writes as named, below the folder they go to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace apk {

// The member's name with '/' between its pieces, empty and "." pieces dropped and each ".."
// folded into the piece before it; empty when it names the folder itself. No value when the
// name is not UTF-8, starts at a root, climbs above its folder, holds a control character, a
// ":" (a drive or a stream on Windows) or one of <>"|?* (which Windows refuses in names), or has
// a piece that Windows would write elsewhere or under another name: a device name with any
// extension, or a name ending in a dot or blank.
// '/' and '\' both separate pieces. Links in the folder are not considered: through a link,
// ".." leads elsewhere.
std::optional<std::string> safe_member_name(std::string_view name);

// True when `name` is not empty and safe_member_name keeps it exactly as it is.
bool plain_member_name(std::string_view name);

// The names one archive writes into one folder, as a file system that ignores letter case sees
// them: Windows keeps one spelling of each file and folder.
class MemberSpellings {
 public:
  // False when `name` (a form that safe_member_name gives) or one of its folders was added
  // before spelt otherwise in letter case only; the same spelling again is no twin.
  bool add(std::string_view name);

 private:
  std::map<std::string, std::string> spelt_;  // each folded name and folder as first spelt
};

}  // namespace apk
