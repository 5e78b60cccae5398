#include "apk/member_name.hpp"

#include <algorithm>
#include <vector>

namespace apk {

namespace {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF. Windows could not name such a file at all.
bool utf8_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// A colon makes a drive or a stream on Windows, which refuses <>"|?* in names outright: a file
// so named unpacks here and fails there. A control character blurs a listing's lines and, as a
// NUL, ends the name early.
bool refused_character(unsigned char c) {
  return c < 0x20 || std::string_view(":<>\"|?*").find(char(c)) != std::string_view::npos;
}

// Windows takes these names, with any extension and blanks before it, for the device.
bool device_name(std::string_view piece) {
  std::string stem(piece.substr(0, piece.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
      stem == "conout$") {
    return true;
  }
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  // A digit, or a superscript one, two or three in UTF-8.
  const std::string number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The lower-case form of a letter of the scripts whose capitals Windows matches with their small
// letters in file names: Latin, Greek and Cyrillic. Other code points stand for themselves.
char32_t small_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

// A well-formed UTF-8 name with every letter made small.
std::string folded(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < name.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    i += length;
    c = small_letter(c);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> safe_member_name(std::string_view name) {
  if (!utf8_text(name)) return std::nullopt;
  for (char c : name) {
    if (refused_character(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view piece = name.substr(start, end - start);
    if (piece == "..") {
      if (pieces.empty()) return std::nullopt;
      pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      // Windows drops trailing dots and blanks: "a." would be "a", and "..." would climb.
      if (piece.back() == '.' || piece.back() == ' ' || device_name(piece)) return std::nullopt;
      pieces.push_back(piece);
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  std::string out;
  for (std::string_view piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

bool plain_member_name(std::string_view name) {
  return !name.empty() && safe_member_name(name) == name;
}

bool MemberSpellings::add(std::string_view name) {
  // Each folder on the way counts too: "Include/a.h" and "include/b.h" would share one folder
  // on Windows and two here.
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = name.find('/', end + 1);
    const std::string_view spelling = name.substr(0, end);
    if (spelling.empty()) continue;
    const auto [at, fresh] = spelt_.emplace(folded(spelling), spelling);
    if (!fresh && at->second != spelling) return false;
  }
  return true;
}

}  // namespace apk
