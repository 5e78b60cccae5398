// The member-name rule: what it accepts is a plain relative name that it accepts unchanged, free
// of what Windows refuses in names, and the tar listing check takes a one-member listing exactly
// as the rule does. An input of two names split by a NUL holds the spellings of one archive to
// the same verdict in either order, and a name spelt otherwise in letter case to a twin.
#include <QByteArray>
#include <QSet>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "apk/member_name.hpp"
#include "builder/tar_listing.hpp"

namespace {

void fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: %.*s\n", what, int(name.size()), name.data());
  std::abort();
}

// `name` with the letter case of every ASCII letter turned round.
std::string other_case(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  }
  return out;
}

bool spelt_alike(std::string_view first, std::string_view second) {
  apk::MemberSpellings spellings;
  if (!spellings.add(first)) fail("a first name is a twin", first);
  return spellings.add(second);
}

void check_twins(std::string_view first, std::string_view second) {
  const std::optional<std::string> a = apk::safe_member_name(first);
  const std::optional<std::string> b = apk::safe_member_name(second);
  if (!a || !b) return;
  if (!spelt_alike(*a, *a)) fail("a name is its own twin", first);
  if (spelt_alike(*a, *b) != spelt_alike(*b, *a)) fail("twins by order", first);
  const std::string turned = other_case(*a);
  if (turned != *a && spelt_alike(*a, turned)) fail("no twin in another letter case", first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = name.find('\0');
  if (nul != std::string_view::npos) check_twins(name.substr(0, nul), name.substr(nul + 1));
  const std::optional<std::string> clean = apk::safe_member_name(name);
  bool climbs = false;  // a ".." piece, which the tar check refuses on its own
  std::size_t pieces = 0;
  if (clean) {
    if (apk::safe_member_name(*clean) != *clean) fail("not plain after one pass", name);
    for (char c : *clean) {
      if (static_cast<unsigned char>(c) < 0x20 ||
          std::string_view(":<>\"|?*").find(c) != std::string_view::npos)
        fail("a character that Windows refuses", name);
    }
    std::size_t start = 0;
    while (!clean->empty()) {
      const std::size_t end = std::min(clean->find('/', start), clean->size());
      const std::string_view piece = std::string_view(*clean).substr(start, end - start);
      if (piece.empty() || piece == "." || piece == ".." ||
          piece.find_first_of("\\:") != std::string_view::npos)
        fail("a piece that is not plain", name);
      ++pieces;
      if (end == clean->size()) break;
      start = end + 1;
    }
    for (std::size_t at = 0; (at = name.find("..", at)) != std::string_view::npos; at += 2) {
      const bool starts = at == 0 || name[at - 1] == '/' || name[at - 1] == '\\';
      const bool ends = at + 2 == name.size() || name[at + 2] == '/' || name[at + 2] == '\\';
      climbs = climbs || (starts && ends);
    }
  }
  // A listing's lines end in "\n", or all in "\r\n": such names cannot be listed as they are.
  if (name.empty() || name.find_first_of("\r\n") != std::string_view::npos) return 0;
  const QByteArray member(name.data(), qsizetype(name.size()));
  QSet<QString> links;
  const bool listed = builder::tar_listing_safe(
      member + "\n", "-rw-r--r-- 0 u g 1 10 Dec 19:39 " + member + "\n", links);
  if (listed != (clean && !climbs && pieces <= 256)) fail("the tar check disagrees", name);
  return 0;
}
