/*
 * Builds the metadata of an exported JPEG as byte strings held in memory. For EXIF, helper
 * functions encode each value into a TiffEntry, lists of entries are measured by ifd_size to fix
 * the offsets, and write_tiff_ifd then lays them out, so the layout arithmetic of those two has to
 * agree. app1_segment puts the marker and length around a header and body, while xmp_packet only
 * prepares a body. ICC segments take a separate path: they are copied unchanged from the start of
 * a JPEG on disk. No state is kept between calls.
 */
#include "export/export_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "core/utf8_text.h"

namespace tarnfeld {

namespace {

enum TiffType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Rounds half away from zero into 0..4294967295; a negative value or NaN
// gives 0.
uint32_t round_u32(double v) {
  // Written as a negated test because every comparison with NaN is false, so NaN leaves here too.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  // The limit is tested before the cast, since converting a double that does not fit uint32_t is
  // undefined behaviour.
  return r >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(r);
}

TiffEntry ascii(uint16_t tag, std::string_view text) {
  std::string value(text);
  value.push_back('\0');
  uint32_t count = static_cast<uint32_t>(value.size());
  return TiffEntry{std::move(value), count, tag, kAscii};
}

TiffEntry short_value(uint16_t tag, uint16_t v) {
  std::string value;
  put_u16(value, v);
  return TiffEntry{std::move(value), 1, tag, kShort};
}

TiffEntry long_value(uint16_t tag, uint32_t v) {
  std::string value;
  put_u32(value, v);
  return TiffEntry{std::move(value), 1, tag, kLong};
}

// The count is the number of pairs, not of bytes: degrees, minutes and seconds give count 3 and 24
// bytes of value.
TiffEntry rationals(uint16_t tag, std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
  std::string value;
  for (auto [num, den] : values) {
    put_u32(value, num);
    put_u32(value, den);
  }
  return TiffEntry{std::move(value), static_cast<uint32_t>(values.size()), tag, kRational};
}

// A value to one decimal: round(f x 10) / 10.
TiffEntry tenths(uint16_t tag, double f) { return rationals(tag, {{round_u32(f * 10), 10}}); }

// Bytes an IFD takes with its data area.
uint32_t ifd_size(const std::vector<TiffEntry>& entries) {
  // Two bytes for the entry count, 12 for each entry and 4 for the next-IFD offset. Larger values
  // then add their even-padded length, so 5 bytes add 6. write_tiff_ifd must pad the same way, or
  // the offsets computed from this size point to the wrong place.
  uint32_t size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (const TiffEntry& e : entries)
    if (e.value.size() > 4) size += static_cast<uint32_t>((e.value.size() + 1) & ~size_t{1});
  return size;
}

// Degrees, minutes and seconds over 10000. Seconds are not carried into
// minutes, as other readers of such blocks expect.
TiffEntry dms(uint16_t tag, double v) {
  // The sign is dropped here; gps_entries keeps it in the N/S and E/W entries. For 48.8583 the
  // result is 48/1, 51/1 and 298800/10000, that is 29.88 seconds.
  double a = std::fabs(v);
  double d = std::floor(a);
  double f = a - d;
  double m = std::floor(f * 60);
  double s = std::round((f - m / 60) * 3600 * 10000);
  return rationals(tag, {{round_u32(d), 1}, {round_u32(m), 1}, {round_u32(s), 10000}});
}

std::vector<TiffEntry> ifd0_entries(const ExifMeta& meta, const ExportOptions& options) {
  std::vector<TiffEntry> ifd0;
  ifd0.push_back(short_value(0x0112, 1));  // the exported pixels are already upright
  ifd0.push_back(ascii(0x0131, "岚渡集"));
  if (meta.make) ifd0.push_back(ascii(0x010F, *meta.make));
  if (meta.model) ifd0.push_back(ascii(0x0110, *meta.model));
  std::string_view author = options.author ? trim_white_space(*options.author) : std::string_view();
  if (!author.empty()) {
    ifd0.push_back(ascii(0x013B, author));
    ifd0.push_back(ascii(0x8298, "© " + std::string(author)));
  }
  return ifd0;
}

std::string date_time(std::string text) {
  std::replace(text.begin(), text.end(), '-', ':');
  return text;
}

std::vector<TiffEntry> exif_entries(const ExifMeta& meta, uint32_t width, uint32_t height) {
  std::vector<TiffEntry> exif;
  exif.push_back(long_value(0xA002, width));
  exif.push_back(long_value(0xA003, height));
  if (meta.taken_at) {
    exif.push_back(ascii(0x9003, date_time(*meta.taken_at)));
    exif.push_back(ascii(0x9004, date_time(*meta.taken_at)));
  }
  if (meta.subsec_ms) {
    std::string digits = std::to_string(*meta.subsec_ms);
    // Padded to three digits because the text is read as the decimals of a second: 7 ms must
    // become "007", as "7" would mean 0.7 s.
    exif.push_back(ascii(0x9291, std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits));
  }
  uint32_t num, den;
  // num and den start uninitialised and are read only after exposure_rational returned true, which
  // means it has set both.
  if (meta.exposure && exposure_rational(*meta.exposure, num, den)) exif.push_back(rationals(0x829A, {{num, den}}));
  if (meta.f_number) exif.push_back(tenths(0x829D, *meta.f_number));
  // Capped before narrowing to 16 bits: 102400 is written as 65535, where a plain cast would wrap
  // to 36864.
  if (meta.iso) exif.push_back(short_value(0x8827, static_cast<uint16_t>(std::min<uint32_t>(*meta.iso, 65535))));
  if (meta.focal_length) exif.push_back(tenths(0x920A, *meta.focal_length));
  if (meta.lens) exif.push_back(ascii(0xA434, *meta.lens));
  return exif;
}

// Dereferences lat and lon without a check, so the caller must make sure that both are present.
std::vector<TiffEntry> gps_entries(const ExifMeta& meta) {
  std::vector<TiffEntry> gps;
  gps.push_back(TiffEntry{std::string("\x02\x03\x00\x00", 4), 4, 0x0000, kByte});
  gps.push_back(ascii(0x0001, *meta.lat >= 0 ? "N" : "S"));
  gps.push_back(dms(0x0002, *meta.lat));
  gps.push_back(ascii(0x0003, *meta.lon >= 0 ? "E" : "W"));
  gps.push_back(dms(0x0004, *meta.lon));
  return gps;
}

bool parse_u32(std::string_view text, uint32_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only digits may remain after the optional plus, so a second sign or an empty text fails. A
  // number above 4294967295 passes this test but is refused by from_chars.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool parse_decimal(std::string_view text, double& out) {
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars takes a minus but no plus, which is why the plus is stripped by hand; without this
  // test "+-5" would then read as -5.
  if (text.empty() || (plus && text.front() == '-')) return false;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::optional<std::string> read_head(const std::string& path, size_t limit) {
  // Never waits on a FIFO put where the photo was.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The type is checked on the open descriptor, so the answer holds for the very file that is read
  // below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the limit or the end
  // of the file; an interrupted call is repeated.
  while (got < limit) {
    ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace

// Both outputs count only when the result is true: "1/x" fails after the numerator was already
// stored. Without a slash the value is kept in thousandths.
bool exposure_rational(std::string_view text, uint32_t& numerator, uint32_t& denominator) {
  size_t slash = text.find('/');
  if (slash != std::string_view::npos)
    return parse_u32(trim_white_space(text.substr(0, slash)), numerator) &&
           parse_u32(trim_white_space(text.substr(slash + 1)), denominator);
  double x;
  if (!parse_decimal(trim_white_space(text), x)) return false;
  numerator = round_u32(x * 1000);
  denominator = 1000;
  return true;
}

void write_tiff_ifd(std::string& block, std::vector<TiffEntry> entries, uint32_t offset) {
  // TIFF wants the entries of an IFD in ascending tag order; sorting here lets callers append them
  // in any order.
  std::stable_sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  put_u16(block, static_cast<uint16_t>(entries.size()));
  // Offsets count from the start of the block. With two entries at offset 8 the data area begins
  // at 8 + 2 + 24 + 4 = 38.
  uint32_t data_offset = offset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  std::string data;
  for (const TiffEntry& e : entries) {
    put_u16(block, e.tag);
    put_u16(block, e.type);
    put_u32(block, e.count);
    // Up to 4 bytes sit in the entry itself in place of an offset, filled up with zeros at the
    // end: the SHORT 1 becomes 01 00 00 00.
    if (e.value.size() <= 4) {
      block += e.value;
      block.append(4 - e.value.size(), '\0');
      continue;
    }
    put_u32(block, data_offset + static_cast<uint32_t>(data.size()));
    data += e.value;
    if (data.size() % 2) data.push_back('\0');
  }
  put_u32(block, 0);
  block += data;
}

std::string build_export_exif(const ExifMeta& meta, const ExportOptions& options, uint32_t width, uint32_t height) {
  std::vector<TiffEntry> ifd0 = ifd0_entries(meta, options);
  std::vector<TiffEntry> exif = exif_entries(meta, width, height);
  std::vector<TiffEntry> gps;
  if (options.keep_gps && meta.lat && meta.lon) gps = gps_entries(meta);

  // The pointers take no data area, so the sizes can be taken with them.
  ifd0.push_back(long_value(0x8769, 0));
  if (!gps.empty()) ifd0.push_back(long_value(0x8825, 0));
  uint32_t exif_offset = 8 + ifd_size(ifd0);
  uint32_t gps_offset = exif_offset + ifd_size(exif);
  // The Exif pointer is the last entry, or the last but one when a GPS pointer follows. Replacing
  // the placeholder keeps its size, so the offsets stay right.
  ifd0[ifd0.size() - (gps.empty() ? 1 : 2)] = long_value(0x8769, exif_offset);
  if (!gps.empty()) ifd0.back() = long_value(0x8825, gps_offset);

  // The length is given because the header contains NUL bytes. It ends with 8, the offset of IFD0
  // directly behind it; the IFDs must then be appended in the order used for the offsets.
  std::string block("II\x2A\x00\x08\x00\x00\x00", 8);
  write_tiff_ifd(block, std::move(ifd0), 8);
  write_tiff_ifd(block, std::move(exif), exif_offset);
  if (!gps.empty()) write_tiff_ifd(block, std::move(gps), gps_offset);
  return block;
}

std::string app1_segment(std::string_view header, std::string_view body) {
  size_t payload = header.size() + body.size();
  // The 16-bit length field counts its own two bytes, so 65533 bytes of payload already give its
  // maximum, 65535.
  if (payload > 65533) return {};
  std::string segment;
  segment.reserve(payload + 4);
  segment.push_back('\xFF');
  segment.push_back('\xE1');
  segment.push_back(static_cast<char>((payload + 2) >> 8));
  segment.push_back(static_cast<char>((payload + 2) & 0xFF));
  segment += header;
  segment += body;
  return segment;
}

std::string xmp_packet(std::string_view document) {
  size_t start = document.find("<x:xmpmeta");
  // Drops whatever precedes the root element; a document without that element is kept whole.
  if (start != std::string_view::npos) document.remove_prefix(start);
  std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  packet += document;
  packet += "<?xpacket end=\"r\"?>";
  return packet;
}

std::vector<std::string> collect_icc_segments(const std::string& path) {
  std::vector<std::string> segments;
  std::optional<std::string> head = read_head(path, 1 << 20);
  if (!head || head->size() < 6 || (*head)[0] != '\xFF' || (*head)[1] != '\xD8') return segments;
  const std::string& b = *head;
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  size_t p = 2;
  while (p + 4 <= b.size()) {
    if (at(p) != 0xFF) break;
    unsigned char marker = at(p + 1);
    // Stops at the end of the image or the start of a scan, because compressed data rather than
    // further length-prefixed segments follows a scan header.
    if (marker == 0xD9 || marker == 0xDA) break;
    size_t length = size_t{at(p + 2)} << 8 | at(p + 3);
    // The length includes its own two bytes. A smaller value would make the payload size below
    // wrap around.
    if (length < 2) break;
    size_t end = p + 2 + length;
    // A segment that runs past the bytes read ends the walk; the profile segments found before it
    // are still returned.
    if (end > b.size()) break;
    std::string_view payload(b.data() + p + 4, end - p - 4);
    if (marker == 0xE2 && payload.size() >= 12 && payload.substr(0, 12) == std::string_view("ICC_PROFILE\0", 12))
      segments.emplace_back(b.substr(p, end - p));
    p = end;
  }
  return segments;
}

}  // namespace tarnfeld
