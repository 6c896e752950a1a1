#include "library/exif_meta.h"

#include <exiv2/exiv2.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "core/utf8_text.h"
#include "db/photo.h"
#include "library/embedded.h"
#include "library/file_bytes.h"
#include "library/file_group.h"
#include "library/library.h"

namespace tarnfeld {

struct ExifTags::Data {
  Exiv2::ExifData exif;
};

ExifTags::ExifTags(std::unique_ptr<Data> data) : data_(std::move(data)) {}
ExifTags::~ExifTags() = default;
ExifTags::ExifTags(ExifTags&&) noexcept = default;
ExifTags& ExifTags::operator=(ExifTags&&) noexcept = default;

namespace {

constexpr size_t kFirstPrefix = 1u << 20;
constexpr size_t kSecondPrefix = 16u << 20;
constexpr size_t kPreviewExifBytes = 256u << 10;

// Tag numbers of the primary image (IFD0 and its EXIF sub-directory).
enum Tag : uint16_t {
  kImageWidth = 0x0100,
  kImageLength = 0x0101,
  kMake = 0x010F,
  kModel = 0x0110,
  kOrientation = 0x0112,
  kDateTime = 0x0132,
  kExposureTime = 0x829A,
  kFNumber = 0x829D,
  kIso = 0x8827,
  kDateTimeOriginal = 0x9003,
  kDateTimeDigitized = 0x9004,
  kFocalLength = 0x920A,
  kSubSecTimeOriginal = 0x9291,
  kPixelXDimension = 0xA002,
  kPixelYDimension = 0xA003,
  kLensModel = 0xA434,
};

// A tag of the primary image, looked up by number in IFD0 or the EXIF
// directory (IFD0 first), so a camera that files a tag in the "wrong" one of
// the two is still read. Thumbnail and maker-note directories are not
// searched.
const Exiv2::Exifdatum* find_tag(const Exiv2::ExifData& exif, uint16_t tag) {
  const Exiv2::Exifdatum* in_exif_ifd = nullptr;
  for (const auto& d : exif) {
    if (d.tag() != tag) continue;
    std::string group = d.groupName();
    if (group == "Image") return &d;
    if (group == "Photo" && in_exif_ifd == nullptr) in_exif_ifd = &d;
  }
  return in_exif_ifd;
}

const Exiv2::Exifdatum* find_gps(const Exiv2::ExifData& exif, uint16_t tag) {
  for (const auto& d : exif) {
    if (d.tag() == tag && d.groupName() == "GPSInfo") return &d;
  }
  return nullptr;
}

bool is_space_or_nul(char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(std::string s, bool nul_too) {
  auto strip = [nul_too](char c) { return nul_too ? is_space_or_nul(c) : (c == ' ' || (c >= '\t' && c <= '\r')); };
  size_t b = 0, e = s.size();
  while (b < e && strip(s[b])) ++b;
  while (e > b && strip(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool is_text(const Exiv2::Exifdatum& d) { return d.typeId() == Exiv2::asciiString; }

// The text of an ASCII value: its bytes without the terminating NULs
// (exiv2's own text form stops at the first NUL, even inside the text).
std::string ascii_bytes(const Exiv2::Exifdatum& d) {
  std::string out(static_cast<size_t>(d.size()), '\0');
  if (!out.empty()) d.copy(reinterpret_cast<Exiv2::byte*>(out.data()), Exiv2::littleEndian);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// Old cameras write their names in Latin-1 or a local code page. The
// record is UTF-8 JSON, and a text that is not valid UTF-8 would make the
// whole record unreadable, so such bytes become U+FFFD here.
std::optional<std::string> read_text_tag(const Exiv2::Exifdatum* d) {
  if (d == nullptr || !is_text(*d)) return std::nullopt;
  std::string s = trim(ascii_bytes(*d), true);
  if (s.empty()) return std::nullopt;
  return utf8_lossy(s);
}

bool is_scalar(const Exiv2::Exifdatum& d) { return d.count() == 1; }

// A date text "YYYY:MM:DD HH:MM:SS..." as "YYYY-MM-DD HH:MM:SS". A text
// with non-ASCII bytes in its first 19 fails like a short one.
std::optional<std::string> date_from_text(std::string text) {
  text = trim(text, true);
  if (text.size() < 19 || text.compare(0, 4, "0000") == 0) return std::nullopt;
  for (size_t i = 0; i < 19; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
  }
  std::string out = text.substr(0, 19);
  for (size_t i = 0; i < 10; ++i) {
    if (out[i] == ':') out[i] = '-';
  }
  return out;
}

std::optional<std::string> read_taken_at(const Exiv2::ExifData& exif) {
  for (uint16_t tag : {kDateTimeOriginal, kDateTimeDigitized, kDateTime}) {
    const auto* d = find_tag(exif, tag);
    if (d == nullptr || !is_text(*d)) continue;
    if (auto date = date_from_text(ascii_bytes(*d))) return date;
  }
  return std::nullopt;
}

bool is_unsigned_int(Exiv2::TypeId t) {
  return t == Exiv2::unsignedByte || t == Exiv2::unsignedShort || t == Exiv2::unsignedLong;
}

bool is_signed_int(Exiv2::TypeId t) {
  return t == Exiv2::signedByte || t == Exiv2::signedShort || t == Exiv2::signedLong;
}

// The decimal digits of a sub-second value (text or integer), or none.
std::optional<std::string> subsec_digits(const Exiv2::Exifdatum& d) {
  if (is_text(d)) return trim(ascii_bytes(d), false);
  if (!is_scalar(d)) return std::nullopt;
  auto t = d.typeId();
  if (is_unsigned_int(t) || is_signed_int(t)) return std::to_string(d.toLong(0));
  return std::nullopt;
}

std::optional<uint32_t> read_subsec_ms(const Exiv2::ExifData& exif) {
  const auto* d = find_tag(exif, kSubSecTimeOriginal);
  if (d == nullptr) return std::nullopt;
  auto digits = subsec_digits(*d);
  if (!digits || digits->empty()) return std::nullopt;
  for (char c : *digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  double fraction = std::strtod(("0." + *digits).c_str(), nullptr);
  double ms = std::round(fraction * 1000.0);
  return static_cast<uint32_t>(std::clamp(ms, 0.0, 999.0));
}

// The numeric value rule; `zero_denominator` is what a rational with a zero
// denominator gives.
std::optional<double> read_number(const Exiv2::Exifdatum* d, std::optional<double> zero_denominator) {
  if (d == nullptr || !is_scalar(*d)) return std::nullopt;
  auto t = d->typeId();
  if (t == Exiv2::unsignedRational || t == Exiv2::signedRational) {
    auto r = d->toRational(0);
    if (t == Exiv2::unsignedRational) {
      auto u = static_cast<uint32_t>(r.first), v = static_cast<uint32_t>(r.second);
      if (v == 0) return zero_denominator;
      return static_cast<double>(u) / static_cast<double>(v);
    }
    if (r.second == 0) return zero_denominator;
    return static_cast<double>(r.first) / static_cast<double>(r.second);
  }
  if (is_unsigned_int(t) || is_signed_int(t)) return static_cast<double>(d->toLong(0));
  if (t == Exiv2::tiffFloat || t == Exiv2::tiffDouble) return static_cast<double>(d->toFloat(0));
  return std::nullopt;
}

std::optional<double> positive(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

std::string shortest_fixed(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::optional<std::string> read_exposure(const Exiv2::ExifData& exif) {
  auto q = read_number(find_tag(exif, kExposureTime), 0.0);
  if (!q || !std::isfinite(*q) || *q <= 0) return std::nullopt;
  if (*q < 1) {
    double denominator = std::round(1.0 / *q);
    uint64_t n = denominator >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(denominator);
    return "1/" + std::to_string(n);
  }
  return shortest_fixed(std::round(*q * 10.0) / 10.0);
}

// The unsigned value rule: scalars of the integer kinds in range, or the
// first element of a list of 16- or 32-bit unsigned integers.
std::optional<uint32_t> read_uint_tag(const Exiv2::Exifdatum* d) {
  if (d == nullptr || d->count() == 0) return std::nullopt;
  auto t = d->typeId();
  bool list_ok = t == Exiv2::unsignedShort || t == Exiv2::unsignedLong;
  if (!is_scalar(*d) && !list_ok) return std::nullopt;
  if (is_unsigned_int(t)) return static_cast<uint32_t>(d->toLong(0));
  if (is_signed_int(t)) {
    long v = d->toLong(0);
    if (v < 0) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

std::optional<double> read_coordinate(const Exiv2::ExifData& exif, uint16_t value_tag, uint16_t ref_tag,
                                      char negative_ref) {
  const auto* d = find_gps(exif, value_tag);
  if (d == nullptr || d->typeId() != Exiv2::unsignedRational || d->count() < 3) return std::nullopt;
  double parts[3];
  for (long i = 0; i < 3; ++i) {
    auto r = d->toRational(i);
    auto num = static_cast<uint32_t>(r.first), den = static_cast<uint32_t>(r.second);
    if (den == 0) return std::nullopt;
    parts[i] = static_cast<double>(num) / static_cast<double>(den);
  }
  double value = (parts[0] + parts[1] / 60.0) + parts[2] / 3600.0;
  const auto* ref = find_gps(exif, ref_tag);
  if (ref != nullptr && is_text(*ref)) {
    std::string r = trim(ascii_bytes(*ref), true);
    if (!r.empty() && (r[0] == negative_ref || r[0] == negative_ref + ('a' - 'A'))) value = -value;
  }
  return value;
}

ExifMeta build_meta(const Exiv2::ExifData& exif) {
  ExifMeta m;
  m.taken_at = read_taken_at(exif);
  m.subsec_ms = read_subsec_ms(exif);
  m.make = read_text_tag(find_tag(exif, kMake));
  m.model = read_text_tag(find_tag(exif, kModel));
  m.lens = read_text_tag(find_tag(exif, kLensModel));
  m.focal_length = positive(read_number(find_tag(exif, kFocalLength), std::nullopt));
  m.f_number = positive(read_number(find_tag(exif, kFNumber), std::nullopt));
  m.exposure = read_exposure(exif);
  m.iso = read_uint_tag(find_tag(exif, kIso));
  if (m.iso == 0u) m.iso.reset();
  m.lat = read_coordinate(exif, 0x0002, 0x0001, 'S');
  m.lon = read_coordinate(exif, 0x0004, 0x0003, 'W');
  m.width = read_uint_tag(find_tag(exif, kPixelXDimension));
  if (!m.width) m.width = read_uint_tag(find_tag(exif, kImageWidth));
  m.height = read_uint_tag(find_tag(exif, kPixelYDimension));
  if (!m.height) m.height = read_uint_tag(find_tag(exif, kImageLength));
  m.orientation = read_uint_tag(find_tag(exif, kOrientation));
  if (m.orientation && (*m.orientation < 1 || *m.orientation > 8)) m.orientation.reset();
  return m;
}

enum class Parse { tags, empty, failed };

// Runs one parse by the reader; a thrown error, like a type the reader does
// not know, is a failed parse.
template <class Open>
Parse parse_with(Open open, std::optional<ExifTags>& out) {
  try {
    BusErrorGuard guard;
    Exiv2::Image::AutoPtr image = open();
    if (image.get() == nullptr) return Parse::failed;
    image->readMetadata();
    if (image->exifData().empty()) return Parse::empty;
    auto data = std::make_unique<ExifTags::Data>();
    data->exif = std::move(image->exifData());
    out.emplace(std::move(data));
    return Parse::tags;
  } catch (...) {
    return Parse::failed;
  }
}

Parse parse_buffer(const std::string& bytes, std::optional<ExifTags>& out) {
  if (bytes.empty()) return Parse::failed;
  return parse_with(
      [&] {
        return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                         static_cast<long>(bytes.size()));
      },
      out);
}

// Decodes a bare TIFF stream of EXIF directories into `exif`.
bool decode_tiff(std::string_view tiff, Exiv2::ExifData& exif) {
  if (tiff.size() < 8) return false;
  try {
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                              static_cast<uint32_t>(tiff.size()));
    return !exif.empty();
  } catch (...) {
    return false;
  }
}

uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(b[at + 3])};
}

// The EXIF segment of a JPEG whose later segments are cut off or damaged,
// which the reader refuses as a whole.
std::optional<std::string_view> jpeg_exif_segment(std::string_view b) {
  if (b.size() < 4 || static_cast<uint8_t>(b[0]) != 0xFF || static_cast<uint8_t>(b[1]) != 0xD8) return std::nullopt;
  size_t i = 2;
  while (i + 4 <= b.size() && static_cast<uint8_t>(b[i]) == 0xFF) {
    uint8_t marker = static_cast<uint8_t>(b[i + 1]);
    size_t length = (size_t{static_cast<uint8_t>(b[i + 2])} << 8) | static_cast<uint8_t>(b[i + 3]);
    if (marker == 0xDA || length < 2) break;
    std::string_view payload = b.substr(i + 4, std::min(length - 2, b.size() - (i + 4)));
    if (marker == 0xE1 && payload.substr(0, 6) == std::string_view("Exif\0\0", 6)) return payload.substr(6);
    i += 2 + length;
  }
  return std::nullopt;
}

// The payload of the first box of `type` among the boxes of `b`.
std::optional<std::string_view> find_box(std::string_view b, std::string_view type) {
  size_t i = 0;
  while (i + 8 <= b.size()) {
    uint64_t size = be32(b, i);
    size_t header = 8;
    if (size == 1 && i + 16 <= b.size()) {
      size = (uint64_t{be32(b, i + 8)} << 32) | be32(b, i + 12);
      header = 16;
    } else if (size == 0) {
      size = b.size() - i;
    }
    if (size < header) return std::nullopt;
    size_t end = static_cast<size_t>(std::min<uint64_t>(i + size, b.size()));
    if (b.substr(i + 4, 4) == type) return b.substr(i + header, end - (i + header));
    i = end;
  }
  return std::nullopt;
}

// A GPS directory stored as a TIFF stream of its own: its tags come out
// under IFD0 and are filed again under the GPS group.
void add_gps_directory(std::string_view tiff, Exiv2::ExifData& exif) {
  Exiv2::ExifData part;
  if (!decode_tiff(tiff, part)) return;
  for (const auto& d : part) {
    if (d.groupName() != "Image" || d.tag() > 0x001F) continue;
    try {
      Exiv2::ExifKey key(d.tag(), "GPSInfo");
      exif.add(key, &d.value());
    } catch (...) {
    }
  }
}

// The metadata boxes of a Canon ISO-BMFF RAW (CR3), read directly when the
// reader refuses the file: CMT1 holds IFD0, CMT2 the EXIF directory and
// CMT4 the GPS directory, each as a TIFF stream of its own. The EXIF tags
// come out under IFD0 here, which the lookup by tag number accepts.
std::optional<ExifTags> canon_bmff_exif(std::string_view b) {
  static constexpr std::string_view kCanonUuid =
      "\x85\xc0\xb6\x87\x82\x0f\x11\xe0\x81\x11\xf4\xce\x46\x2b\x6a\x48";
  if (b.size() < 8 || b.substr(4, 4) != "ftyp") return std::nullopt;
  auto moov = find_box(b, "moov");
  if (!moov) return std::nullopt;
  std::string_view rest = *moov;
  while (auto uuid = find_box(rest, "uuid")) {
    if (uuid->size() >= 16 && uuid->substr(0, 16) == kCanonUuid) {
      auto data = std::make_unique<ExifTags::Data>();
      for (const char* name : {"CMT1", "CMT2"}) {
        if (auto cmt = find_box(uuid->substr(16), name)) {
          Exiv2::ExifData part;
          if (decode_tiff(*cmt, part)) {
            for (const auto& d : part) data->exif.add(d);
          }
        }
      }
      if (auto cmt4 = find_box(uuid->substr(16), "CMT4")) add_gps_directory(*cmt4, data->exif);
      if (data->exif.empty()) return std::nullopt;
      return ExifTags(std::move(data));
    }
    rest = rest.substr(static_cast<size_t>(uuid->data() + uuid->size() - rest.data()));
  }
  return std::nullopt;
}

// Metadata the reader refused but whose EXIF block can still be found.
std::optional<ExifTags> salvage_exif(std::string_view prefix) {
  if (auto segment = jpeg_exif_segment(prefix)) {
    auto data = std::make_unique<ExifTags::Data>();
    if (decode_tiff(*segment, data->exif)) return ExifTags(std::move(data));
  }
  return canon_bmff_exif(prefix);
}

// Steps 2 and 3: the file's first 1 MiB, then its first 16 MiB, from
// memory; then what can be salvaged of a damaged JPEG or a CR3.
std::optional<ExifTags> read_prefixes(const std::filesystem::path& path) {
  auto reader = FileReader::open(path);
  if (!reader) return std::nullopt;
  std::optional<ExifTags> tags;
  std::string prefix = reader->read(0, kFirstPrefix);
  if (parse_buffer(prefix, tags) != Parse::failed) return tags;
  if (reader->size() > kFirstPrefix && parse_buffer(reader->read(0, kSecondPrefix), tags) != Parse::failed) {
    return tags;
  }
  return salvage_exif(prefix);
}

// Step 4: the EXIF of the first embedded JPEG that has one.
std::optional<ExifTags> read_from_previews(const std::filesystem::path& path) {
  auto previews = collect_embedded_previews_in_file(path, 0);
  if (!previews) return std::nullopt;
  auto reader = FileReader::open(path);
  if (!reader) return std::nullopt;
  for (const auto& p : *previews) {
    std::string bytes = reader->read(p.offset, kPreviewExifBytes);
    auto tags = read_jpeg_exif({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (tags) return tags;
  }
  return std::nullopt;
}

// The XMP toolkit inside exiv2 is not thread-safe; exiv2 takes this lock
// around every use of it when given one.
std::mutex xmp_toolkit_mutex;

void lock_xmp_toolkit(void* data, bool lock) {
  auto* m = static_cast<std::mutex*>(data);
  if (lock) {
    m->lock();
  } else {
    m->unlock();
  }
}

}  // namespace

void init_exif_reader() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::LogMsg::setHandler(nullptr);
    Exiv2::XmpParser::initialize(lock_xmp_toolkit, &xmp_toolkit_mutex);
    Exiv2::enableBMFF(true);
  });
}

ExifMeta build_exif_meta(const ExifTags& tags) {
  try {
    return build_meta(tags.data().exif);
  } catch (...) {
    return ExifMeta{};
  }
}

std::optional<ExifTags> read_jpeg_exif(std::span<const uint8_t> bytes) {
  init_exif_reader();
  std::string head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPreviewExifBytes));
  std::optional<ExifTags> tags;
  parse_buffer(head, tags);
  return tags;
}

ExifMeta read_exif_meta(const std::filesystem::path& path) {
  init_exif_reader();
  // The reader opens the file itself, and would wait forever on a FIFO.
  if (!is_regular_file(path.string())) return ExifMeta{};
  std::optional<ExifTags> tags;
  // A stream parse that succeeds without EXIF is not retried from memory:
  // the same reader would find the same nothing in a prefix.
  Parse first = parse_with([&] { return Exiv2::ImageFactory::open(path.string(), false); }, tags);
  if (first == Parse::failed) tags = read_prefixes(path);
  if (!tags && is_raw_path(path.string())) tags = read_from_previews(path);
  return tags ? build_exif_meta(*tags) : ExifMeta{};
}

std::optional<uint32_t> read_jpeg_orientation(std::span<const uint8_t> bytes) {
  auto tags = read_jpeg_exif(bytes);
  if (!tags) return std::nullopt;
  return build_exif_meta(*tags).orientation;
}

std::optional<uint32_t> read_file_orientation(const std::filesystem::path& path) {
  return read_exif_meta(path).orientation;
}

}  // namespace tarnfeld
