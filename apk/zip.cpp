/*
 * Reads and writes ZIP archives through C stdio, with zlib supplying raw deflate and CRC-32.
 * ZipReader::open finds the end record near the file's tail and follows a ZIP64 locator when one
 * is present. It also corrects offsets for bytes placed before the archive, then fills entries
 * from the central directory. read and stream then reach an entry's data through seek_data,
 * inflate it if needed and compare its CRC-32. ZipWriter is used as open, then add for each
 * member, then close: add writes each local header and body at once and keeps the entry, and close
 * builds the central directory and end record from those entries.
 */
#include "apk/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace apk {

namespace {

// The platform seam: the only place that knows how files are opened and sought.
#ifdef _WIN32
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  // The mode is widened one char at a time, which is enough for ASCII mode strings, and the
  // wide-character open takes the path as UTF-16.
  std::wstring wide_mode;
  for (const char* c = mode; *c; ++c) wide_mode += static_cast<wchar_t>(*c);
  return _wfopen(path.wstring().c_str(), wide_mode.c_str());
}
// The 64-bit seek and tell keep offsets past 2 GiB usable on both platforms.
bool seek_raw(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}
std::int64_t tell_raw(std::FILE* file) { return _ftelli64(file); }
#else
std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.native().c_str(), mode);
}
bool seek_raw(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}
std::int64_t tell_raw(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }
#endif

bool seek(std::FILE* file, std::uint64_t offset) {
  // Offsets above INT64_MAX would turn negative in the signed cast, so they fail here instead.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return seek_raw(file, static_cast<std::int64_t>(offset), SEEK_SET);
}

// The size of the file; moves the position to its end.
std::optional<std::uint64_t> file_size(std::FILE* file) {
  if (!seek_raw(file, 0, SEEK_END)) return std::nullopt;
  std::int64_t size = tell_raw(file);
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

bool read_exact(std::FILE* file, unsigned char* out, std::uint64_t size) {
  // Size 0 succeeds without calling fread, so an empty vector's data pointer is never handed on.
  return size == 0 || std::fread(out, 1, size, file) == size;
}

// ZIP fields are little-endian; these assemble them byte by byte, whatever the host byte order.
std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const unsigned char* p) {
  return get32(p) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

void put16(std::vector<unsigned char>& out, std::uint32_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// The writer's header fields. Every member is written as from version 2.0 (1.0 when stored),
// its name flagged as UTF-8, and time-stamped at the start of 1980, the earliest DOS date
// (00:00 of 1 January): the same bytes for the same content, whenever it was written.
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kMadeByVersion = 20;
constexpr std::uint16_t kStoredVersion = 10;
constexpr std::uint16_t kDeflatedVersion = 20;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;

// The fields that a member's local header and its central directory entry share, from the
// version needed to extract to the name's length.
void put_shared_fields(std::vector<unsigned char>& out, const ZipEntry& entry) {
  // These 24 bytes follow the signature in a local header and follow the made-by version in a
  // central entry, which is what puts method at 10 and name length at 28 in the reader's offsets.
  // The size casts rely on add having kept both sizes at or below kWriterLimit.
  put16(out, entry.method == kStored ? kStoredVersion : kDeflatedVersion);
  put16(out, kUtf8NameFlag);
  put16(out, entry.method);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, entry.crc32);
  put32(out, static_cast<std::uint32_t>(entry.compressed_size));
  put32(out, static_cast<std::uint32_t>(entry.uncompressed_size));
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
}
// The most bytes read from the end of the file when searching for the end record; a smaller file
// is read whole.
constexpr std::uint64_t kTailWindow = 0x10016;
// The fixed part of a central directory record; the name starts at this offset.
constexpr std::uint64_t kCentralRecord = 46;
// Sizes and offsets written stay at or below this, one under 0xFFFFFFFF, so no written field
// equals the value the reader takes as a ZIP64 marker.
constexpr std::uint64_t kWriterLimit = 0xFFFFFFFE;
// Deflate cannot expand by more than this factor, so larger stated sizes cannot be met.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Walks one record's extra field for ZIP64 values; reads only inside [p, end).
void read_zip64_extra(const unsigned char* p, const unsigned char* end, ZipEntry& entry,
                      bool wide_uncompressed, bool wide_compressed, bool wide_offset) {
  // Each record is a 16-bit tag and a 16-bit size followed by its data. data_end is clipped to
  // end, so a size that overstates the record cannot carry reads past the field.
  while (end - p >= 4) {
    std::uint16_t tag = get16(p);
    std::uint16_t size = get16(p + 2);
    const unsigned char* data = p + 4;
    const unsigned char* data_end = data + std::min<std::ptrdiff_t>(size, end - data);
    if (tag == 0x0001) {
      // A record too short for a value leaves the 32-bit marker, which later reads reject.
      auto take = [&](bool wanted, std::uint64_t& field) {
        // Values come in the fixed order uncompressed, compressed, offset, and only for fields
        // whose classic value was the marker, so an unmarked field takes no space.
        if (!wanted || data_end - data < 8) return;
        field = get64(data);
        data += 8;
      };
      take(wide_uncompressed, entry.uncompressed_size);
      take(wide_compressed, entry.compressed_size);
      take(wide_offset, entry.local_header_offset);
    }
    if (size > end - (p + 4)) return;
    p += 4 + size;
  }
}

}  // namespace

std::string utf8_path(const std::filesystem::path& path) {
  // u8string yields char8_t, which does not convert implicitly to char, so the bytes are copied
  // one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<std::filesystem::path> from_utf8(const std::string& name) {
  try {
    // Building the path converts UTF-8 to the native encoding; a conversion failure throws and is
    // reported as no path.
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::uint32_t crc32(const unsigned char* data, std::uint64_t size) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib's crc32 takes a uInt length, so input goes in 1 GiB pieces; the call with a null buffer
  // returns the starting value.
  constexpr std::uint64_t kChunk = 1u << 30;
  while (size > 0) {
    std::uint64_t piece = std::min(size, kChunk);
    crc = ::crc32(crc, data, static_cast<uInt>(piece));
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

ZipReader::~ZipReader() {
  if (file) std::fclose(file);
}

bool ZipReader::open(const std::filesystem::path& path) {
  const std::string name = utf8_path(path);
  if (file) std::fclose(file);
  entries.clear();
  file = open_file(path, "rb");
  if (!file) {
    error = "cannot open " + name;
    return false;
  }

  std::optional<std::uint64_t> size = file_size(file);
  if (!size) {
    error = "cannot read " + name;
    return false;
  }
  const std::uint64_t window = std::min(*size, kTailWindow);
  std::vector<unsigned char> tail(window);
  if (!seek(file, *size - window) || !read_exact(file, tail.data(), window)) {
    error = "cannot read " + name;
    return false;
  }

  std::uint64_t i = window;
  bool found = false;
  if (window >= 22) {
    // The scan runs backwards from the last place a 22-byte end record fits, so the signature
    // nearest the end wins and every field up to i+21 lies inside tail. The check at zero stops
    // the unsigned index from wrapping.
    for (i = window - 22;; --i) {
      if (get32(&tail[i]) == kEndSignature) {
        found = true;
        break;
      }
      if (i == 0) break;
    }
  }
  if (!found) {
    error = name + " is not a zip archive";
    return false;
  }

  // The entry count, directory size and directory offset sit at offsets 10, 12 and 16 of the end
  // record.
  std::uint64_t count = get16(&tail[i + 10]);
  std::uint64_t dir_size = get32(&tail[i + 12]);
  std::uint64_t dir_offset = get32(&tail[i + 16]);
  const std::uint64_t end_position = (*size - window) + i;

  // Writers add the ZIP64 records whenever any classic field overflows, while the others
  // keep their real values, so any of the three markers calls for them. Python also adds
  // them for directories past 2 GiB with no marker at all; there the classic values are
  // right but the records between directory and end record must not count as a prefix.
  const bool has_locator = i >= 20 && get32(&tail[i - 20]) == kZip64LocatorSignature;
  const bool marked = count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF;
  bool zip64 = false;
  if (has_locator) {
    unsigned char record[56];
    // The locator starts 20 bytes before the end record and holds the ZIP64 record's offset 8
    // bytes in. The 56 bytes read from that record cover the count, size and offset at 32, 40 and
    // 48.
    std::uint64_t record_offset = get64(&tail[i - 12]);
    zip64 = seek(file, record_offset) && read_exact(file, record, sizeof record) &&
            get32(record) == kZip64EndSignature;
    if (zip64) {
      count = get64(record + 32);
      dir_size = get64(record + 40);
      dir_offset = get64(record + 48);
    } else if (marked) {
      error = "bad zip64 directory in " + name;
      return false;
    }
  }
  std::uint64_t bias = 0;
  // A directory that ends before the end record means bytes were placed in front of the archive,
  // so every stored offset is short by that gap. Example: end record at 1100 and directory stated
  // at 900 with size 100 give a bias of 100; the directory is read from 1000, and each entry's
  // local offset gains 100.
  if (!zip64 && dir_offset != 0xFFFFFFFF && dir_offset + dir_size < end_position) {
    bias = end_position - dir_offset - dir_size;
    dir_offset = end_position - dir_size;
  }

  // Sizes come from the file and may be absurd: never allocate more than the file holds.
  std::vector<unsigned char> dir;
  // Comparing dir_size with what remains after dir_offset means neither check can overflow.
  bool dir_read = dir_offset <= *size && dir_size <= *size - dir_offset;
  if (dir_read) {
    try {
      dir.resize(dir_size);
    } catch (const std::bad_alloc&) {
      dir_read = false;
    }
  }
  if (!dir_read || !seek(file, dir_offset) || !read_exact(file, dir.data(), dir_size)) {
    error = "cannot read the directory of " + name;
    return false;
  }

  // An archive with no entries needs no directory records, even if dir_size is 0.
  if (count == 0) return true;
  const std::string damaged = "damaged directory in " + name;
  if (dir_size < kCentralRecord) {
    error = damaged;
    return false;
  }
  // No more is reserved than the directory could hold at 46 bytes a record, so a huge stated count
  // cannot force a huge allocation.
  entries.reserve(std::min(count, dir_size / kCentralRecord));
  std::uint64_t p = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    const unsigned char* r = dir.data() + p;
    if (get32(r) != kCentralSignature) {
      error = damaged;
      entries.clear();
      return false;
    }
    const std::uint64_t name_length = get16(r + 28);
    const std::uint64_t extra_length = get16(r + 30);
    const std::uint64_t comment_length = get16(r + 32);
    // The comment is never read, so only the name and extra field must lie inside dir. The first
    // record's fixed part was checked before the loop; each later one is checked at the loop's
    // end.
    if (p + kCentralRecord + name_length + extra_length > dir_size) {
      error = damaged;
      entries.clear();
      return false;
    }
    ZipEntry entry;
    entry.method = get16(r + 10);
    entry.crc32 = get32(r + 16);
    entry.compressed_size = get32(r + 20);
    entry.uncompressed_size = get32(r + 24);
    // The mode is the upper half of the external attributes, taken only when the made-by host byte
    // is 3 and 0 otherwise.
    entry.unix_mode = r[5] == 3 ? get16(r + 40) : 0;
    entry.local_header_offset = get32(r + 42);
    entry.name.assign(reinterpret_cast<const char*>(r + kCentralRecord), name_length);
    if (extra_length >= 4) {
      const unsigned char* extra = r + kCentralRecord + name_length;
      read_zip64_extra(extra, extra + extra_length, entry, entry.uncompressed_size == 0xFFFFFFFF,
                       entry.compressed_size == 0xFFFFFFFF,
                       entry.local_header_offset == 0xFFFFFFFF);
    }
    entry.local_header_offset += bias;
    entries.push_back(std::move(entry));

    p += kCentralRecord + name_length + extra_length + comment_length;
    // The next record's fixed 46 bytes must fit before it is read. On any damage entries is
    // cleared, so no partial list is left.
    if (n + 1 < count && p + kCentralRecord > dir_size) {
      error = damaged;
      entries.clear();
      return false;
    }
  }
  return true;
}

// A linear search: with duplicate names, the first entry in directory order is returned.
const ZipEntry* ZipReader::find(const std::string& name) const {
  for (const ZipEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::optional<std::uint64_t> ZipReader::seek_data(const ZipEntry& entry) {
  unsigned char header[30];
  if (!file || !seek(file, entry.local_header_offset) || !read_exact(file, header, sizeof header) ||
      get32(header) != kLocalSignature) {
    error = "damaged entry " + entry.name;
    return std::nullopt;
  }
  // The local header's own name and extra lengths decide where data starts, and they need not
  // match the central directory's.
  const std::uint64_t data_start =
      entry.local_header_offset + 30 + get16(header + 26) + get16(header + 28);
  std::optional<std::uint64_t> size = file_size(file);
  if (!size || !seek(file, data_start)) {
    error = "damaged entry " + entry.name;
    return std::nullopt;
  }
  // Both sides are compared by subtraction so they cannot overflow. On success the file stays
  // positioned at the data, where read and stream start their reads.
  if (data_start > *size || entry.compressed_size > *size - data_start) {
    error = "truncated entry " + entry.name;
    return std::nullopt;
  }
  return data_start;
}

std::optional<std::vector<unsigned char>> ZipReader::read(const ZipEntry& entry) {
  if (!seek_data(entry)) return std::nullopt;

  std::vector<unsigned char> raw;
  bool fits = true;
  try {
    // seek_data has already checked compressed_size against the file, so this allocation is at
    // most the file's size.
    raw.resize(entry.compressed_size);
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  if (!fits || !read_exact(file, raw.data(), raw.size())) {
    error = "truncated entry " + entry.name;
    return std::nullopt;
  }

  std::vector<unsigned char> data;
  if (entry.method == 0) {
    data = std::move(raw);
  } else if (entry.method == 8) {
    const std::string failed = "cannot inflate " + entry.name;
    // One inflate call has 32-bit counts, and a size the stream cannot reach is refused
    // before it is allocated.
    if (entry.uncompressed_size > UINT_MAX || raw.size() > UINT_MAX ||
        entry.uncompressed_size > raw.size() * kMaxInflateRatio + 1024) {
      error = failed;
      return std::nullopt;
    }
    // Example: 1000 compressed bytes allow at most 1,033,024 stated bytes before any output buffer
    // is allocated.
    try {
      data.resize(entry.uncompressed_size);
    } catch (const std::bad_alloc&) {
      error = failed;
      return std::nullopt;
    }
    z_stream stream{};
    // Negative window bits select raw deflate data with no zlib header, which is the form ZIP
    // stores.
    if (inflateInit2(&stream, -15) != Z_OK) {
      error = "zlib error";
      return std::nullopt;
    }
    // zlib refuses a null output buffer, which an empty vector may have.
    unsigned char spare = 0;
    stream.next_in = raw.data();
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = data.empty() ? &spare : data.data();
    stream.avail_out = static_cast<uInt>(data.size());
    // One call with the whole input and an output buffer of exactly the stated size; only
    // Z_STREAM_END together with a matching total_out shows the stated size was exact.
    int result = inflate(&stream, Z_FINISH);
    std::uint64_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != entry.uncompressed_size) {
      error = failed;
      return std::nullopt;
    }
  } else {
    error = "unsupported compression in " + entry.name;
    return std::nullopt;
  }

  // The checksum covers the uncompressed bytes, for stored and deflated members alike.
  if (crc32(data.data(), data.size()) != entry.crc32) {
    error = "checksum mismatch in " + entry.name;
    return std::nullopt;
  }
  return data;
}

// Hands the member to sink in pieces of at most kStreamChunk bytes. The size and checksum checks
// match read's, but a failure can come after sink has already received data.
bool ZipReader::stream(const ZipEntry& entry,
                       const std::function<void(const unsigned char*, std::size_t)>& sink) {
  if (entry.method != 0 && entry.method != 8) {
    error = "unsupported compression in " + entry.name;
    return false;
  }
  if (!seek_data(entry)) return false;
  const std::string failed = "cannot inflate " + entry.name;
  if (entry.method == 8 &&
      entry.uncompressed_size > entry.compressed_size * kMaxInflateRatio + 1024) {
    error = failed;
    return false;
  }

  std::vector<unsigned char> in(kStreamChunk);
  std::vector<unsigned char> out(entry.method == 8 ? kStreamChunk : 0);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // Every piece passes through here, so the checksum covers exactly what sink received.
  auto hand_over = [&](const unsigned char* data, std::size_t size) {
    crc = ::crc32(crc, data, static_cast<uInt>(size));
    sink(data, size);
  };
  z_stream z{};
  if (entry.method == 8 && inflateInit2(&z, -15) != Z_OK) {
    error = "zlib error";
    return false;
  }
  std::uint64_t left = entry.compressed_size;
  std::uint64_t produced = 0;
  int result = Z_OK;
  bool ok = true;
  while (ok && left > 0 && result != Z_STREAM_END) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    if (!read_exact(file, in.data(), piece)) {
      error = "truncated entry " + entry.name;
      ok = false;
      break;
    }
    left -= piece;
    if (entry.method == 0) {
      hand_over(in.data(), piece);
      produced += piece;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(piece);
    // Inflation repeats while input remains or the output buffer was filled, since a full buffer
    // may hide more output.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
      const std::size_t made = out.size() - z.avail_out;
      produced += made;
      // More than the stated size is never handed over: a bomb stops at its claim.
      if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) ||
          produced > entry.uncompressed_size) {
        error = failed;
        ok = false;
        break;
      }
      if (made > 0) hand_over(out.data(), made);
      if (result == Z_BUF_ERROR && made == 0) break;  // wants more input
    } while (result != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  }
  if (entry.method == 8) {
    inflateEnd(&z);
    // Running out of input before the stream ends, or ending at a size other than the stated one,
    // fails here.
    if (ok && (result != Z_STREAM_END || produced != entry.uncompressed_size)) {
      error = failed;
      ok = false;
    }
  }
  if (ok && static_cast<std::uint32_t>(crc) != entry.crc32) {
    error = "checksum mismatch in " + entry.name;
    ok = false;
  }
  return ok;
}

std::optional<std::vector<unsigned char>> ZipReader::read(const std::string& name) {
  const ZipEntry* entry = find(name);
  if (!entry) {
    error = "no " + name + " in the archive";
    return std::nullopt;
  }
  return read(*entry);
}

std::optional<std::vector<unsigned char>> ZipReader::read(const std::string& name,
                                                          std::uint64_t limit) {
  const ZipEntry* entry = find(name);
  // The larger stated size is checked against limit before anything is read. A missing name falls
  // through to read(name), which reports it.
  if (entry && std::max(entry->compressed_size, entry->uncompressed_size) > limit) {
    error = name + " is too large";
    return std::nullopt;
  }
  return read(name);
}

ZipWriter::~ZipWriter() {
  if (file) std::fclose(file);
}

bool ZipWriter::open(const std::filesystem::path& path) {
  if (file) std::fclose(file);
  file = open_file(path, "wb");
  if (!file) {
    error = "cannot write " + utf8_path(path);
    return false;
  }
  return true;
}

bool ZipWriter::add(const std::string& name, const std::vector<unsigned char>& data, bool deflate,
                    std::uint32_t alignment) {
  if (!file) {
    error = "cannot write " + name;
    return false;
  }
  // The classic end record counts members in 16 bits, headers hold 16-bit lengths.
  if (entries.size() >= 0xFFFF) {
    // Stopping here also keeps the count below the 0xFFFF that the reader takes as a ZIP64 marker.
    error = "too many members in the archive";
    return false;
  }
  if (name.size() > 0xFFFF) {
    error = "name too long: " + name;
    return false;
  }
  // Padding goes in the 16-bit extra-field length and is always less than alignment, so alignment
  // up to 0x10000 keeps it within 0xFFFF.
  if (!deflate && alignment > 0x10000) {
    error = "alignment too large: " + std::to_string(alignment);
    return false;
  }

  const std::uint32_t crc = crc32(data.data(), data.size());
  const std::int64_t position = tell_raw(file);

  std::vector<unsigned char> packed;
  // Input above kWriterLimit skips compression and leaves packed empty; the size check below then
  // refuses it.
  if (deflate && data.size() <= kWriterLimit) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      error = "cannot deflate " + name;
      return false;
    }
    const uLong bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    // A bound smaller than the input counts as failure. A buffer of the full bound lets one
    // Z_FINISH call complete, so anything short of Z_STREAM_END is an error.
    bool finished = bound >= data.size();
    if (finished) {
      try {
        packed.resize(std::min<std::uint64_t>(bound, UINT_MAX));
      } catch (const std::bad_alloc&) {
        finished = false;
      }
    }
    if (finished) {
      // zlib wants non-null buffers even for empty input.
      unsigned char spare = 0;
      stream.next_in = data.empty() ? &spare : const_cast<unsigned char*>(data.data());
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = packed.data();
      stream.avail_out = static_cast<uInt>(packed.size());
      finished = ::deflate(&stream, Z_FINISH) == Z_STREAM_END;
      packed.resize(stream.total_out);
    }
    deflateEnd(&stream);
    if (!finished) {
      error = "cannot deflate " + name;
      return false;
    }
  }
  // Deflated members use packed even when it is larger than data.
  const std::vector<unsigned char>& body = deflate ? packed : data;

  if (data.size() > kWriterLimit || body.size() > kWriterLimit || position < 0 ||
      static_cast<std::uint64_t>(position) > kWriterLimit) {
    error = "archive too large";
    return false;
  }

  // Padding makes the data start (header offset plus 30 plus name length) a multiple of alignment,
  // for stored members only. Example: position 100, a 10-byte name and alignment 4096 give 140 %
  // 4096 = 140, so 3956 padding bytes put the data at 4096.
  std::uint64_t padding = 0;
  if (!deflate && alignment > 1) {
    padding = (alignment - (static_cast<std::uint64_t>(position) + 30 + name.size()) % alignment) %
              alignment;
  }

  ZipEntry entry;
  entry.name = name;
  entry.method = deflate ? kDeflated : kStored;
  entry.crc32 = crc;
  entry.compressed_size = body.size();
  entry.uncompressed_size = data.size();
  entry.local_header_offset = static_cast<std::uint64_t>(position);

  std::vector<unsigned char> header;
  header.reserve(30 + name.size() + padding);
  put32(header, kLocalSignature);
  put_shared_fields(header, entry);
  // The padding length sits in the extra-length slot, so the zero bytes after the name become the
  // header's extra field.
  put16(header, static_cast<std::uint32_t>(padding));
  header.insert(header.end(), name.begin(), name.end());
  header.resize(header.size() + padding, 0);

  if (std::fwrite(header.data(), 1, header.size(), file) != header.size() ||
      (!body.empty() && std::fwrite(body.data(), 1, body.size(), file) != body.size())) {
    error = "cannot write " + name;
    return false;
  }
  // The entry is kept only after both writes succeed; a failed write can still leave partial bytes
  // in the file.
  entries.push_back(std::move(entry));
  return true;
}

bool ZipWriter::close() {
  if (!file) return false;
  // The directory starts where the last member ended.
  const std::int64_t offset = tell_raw(file);

  std::vector<unsigned char> out;
  for (const ZipEntry& entry : entries) {
    put32(out, kCentralSignature);
    put16(out, kMadeByVersion);
    put_shared_fields(out, entry);
    // No extra field, comment, disk number or attributes: nothing reads them back.
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(entry.local_header_offset));
    out.insert(out.end(), entry.name.begin(), entry.name.end());
  }
  const std::uint64_t dir_size = out.size();

  // Refuse what the classic end record cannot hold rather than write it truncated.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > kWriterLimit || dir_size > 0xFFFFFFFF ||
      entries.size() > 0xFFFF) {
    // On refusal the file is closed anyway, leaving it without a directory, and the writer holds
    // no open handle.
    std::fclose(file);
    file = nullptr;
    error = "archive too large";
    return false;
  }

  put32(out, kEndSignature);
  // Both disk numbers are 0, and the entry count appears twice, for this disk and in total; the
  // final zero is the comment length.
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(dir_size));
  put32(out, static_cast<std::uint32_t>(offset));
  put16(out, 0);

  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose flushes buffered output, so its result counts toward writing the directory.
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (!written || !closed) {
    error = "cannot write the archive directory";
    return false;
  }
  return true;
}

}  // namespace apk
