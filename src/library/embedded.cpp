#include "library/embedded.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "library/exif_meta.h"
#include "library/file_bytes.h"

namespace tarnfeld {
namespace {

// A decoded picture above this many pixels is refused: a damaged or hostile
// header must not make us allocate tens of gigabytes.
constexpr uint64_t kMaxDecodedPixels = 400ull * 1000 * 1000;

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Damaged previews are common in RAW files; their warnings are noise.
void ignore_message(j_common_ptr, int) {}

// One libjpeg decompressor. Each step that may fail sets its own jump point
// and keeps no C++ object with a destructor on its frame, so the long jump
// never skips one.
struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegError err;

  JpegReader() {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jump_on_error;
    err.pub.emit_message = ignore_message;
    err.message[0] = '\0';
    jpeg_create_decompress(&cinfo);
  }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

// libjpeg decodes every scan of a progressive stream over the whole
// picture, so a stream that repeats one scan thousands of times costs
// minutes of CPU in a few hundred kilobytes. Both decoders refuse more scans
// than this, the general one's own limit.
constexpr int kMaxScans = 500;

std::string too_many_scans_message() {
  return "JPEG 解码失败：扫描段超过 " + std::to_string(kMaxScans) + " 个，不像正常的照片";
}

// Stops libjpeg once a progressive stream has begun more scans than the
// limit; the count before decoding (count_scans) refuses most such streams
// without any work, this catches what that walk could not follow.
void limit_scans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (!cinfo->progressive_mode || cinfo->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<JpegError*>(common->err);
  std::snprintf(err->message, sizeof err->message, "%s", too_many_scans_message().c_str());
  std::longjmp(err->jump, 1);
}

// The start-of-scan markers of the JPEG at the start of `b`, up to its
// end-of-image marker or where the stream stops making sense, counting no
// further than one past `limit`. Cheap: entropy-coded data are skipped
// from one FF byte to the next.
int count_scans(std::span<const uint8_t> b, int limit) {
  int scans = 0;
  size_t i = 2;
  while (i + 1 < b.size() && b[i] == 0xFF) {
    const uint8_t marker = b[i + 1];
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      i += 2;
      continue;
    }
    if (i + 3 >= b.size()) break;
    const size_t length = (size_t{b[i + 2]} << 8) | b[i + 3];
    if (length < 2) break;
    i += 2 + length;
    if (marker != 0xDA) continue;
    if (++scans > limit) break;
    // The next marker: an FF followed by neither a stuffed 00 nor a restart marker.
    for (;;) {
      if (i >= b.size()) return scans;
      const void* ff = std::memchr(b.data() + i, 0xFF, b.size() - i);
      if (ff == nullptr) return scans;
      i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - b.data());
      if (i + 1 >= b.size()) return scans;
      const uint8_t next = b[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      if (next == 0xFF) {
        ++i;
        continue;
      }
      break;
    }
  }
  return scans;
}

// Only progressive streams are counted, as the general decoder limits only
// those: a baseline camera JPEG, the common case, costs no walk.
bool has_too_many_scans(const jpeg_decompress_struct& c, std::span<const uint8_t> bytes) {
  return c.progressive_mode && count_scans(bytes, kMaxScans) > kMaxScans;
}

bool read_header(JpegReader* r, const uint8_t* data, size_t size) {
  if (setjmp(r->err.jump)) return false;
  jpeg_mem_src(&r->cinfo, data, static_cast<unsigned long>(size));
  return jpeg_read_header(&r->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool start_decompress(JpegReader* r, unsigned scale, J_COLOR_SPACE space) {
  if (setjmp(r->err.jump)) return false;
  r->cinfo.scale_num = scale;
  r->cinfo.scale_denom = 8;
  r->cinfo.out_color_space = space;
  r->cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&r->cinfo);
  return true;
}

bool read_rows(JpegReader* r, uint8_t* out, size_t row_bytes) {
  if (setjmp(r->err.jump)) return false;
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    JSAMPROW row = out + static_cast<size_t>(r->cinfo.output_scanline) * row_bytes;
    if (jpeg_read_scanlines(&r->cinfo, &row, 1) != 1) return false;
  }
  jpeg_abort_decompress(&r->cinfo);
  return true;
}

std::string reader_message(const JpegReader& r) {
  return r.err.message[0] != '\0' ? std::string(r.err.message) : std::string("读不到 JPEG 信息");
}

// Whether what follows the first scan's header could hold the whole
// picture. A Huffman-coded block takes at least one bit (its DC code), so a
// stream with fewer bits than blocks was cut short or is damaged; decoding
// it would allocate the whole picture only to fill it with grey.
// Arithmetic coding can squeeze a flat picture below that, so it is not
// judged here.
bool scan_data_can_cover(const jpeg_decompress_struct& c) {
  if (c.arith_code) return true;
  uint64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks += uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks;
  return uint64_t{c.src->bytes_in_buffer} * 8 >= blocks;
}

// What libjpeg keeps for the whole picture while it decodes a progressive or
// multi-scan stream, whatever the output scale: 64 coefficients of 2 bytes
// per block of every component.
uint64_t whole_picture_coefficients(const jpeg_decompress_struct& c) {
  if (!c.progressive_mode && c.comps_in_scan >= c.num_components) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& comp = c.comp_info[i];
    const uint64_t w = (comp.width_in_blocks + comp.h_samp_factor - 1) / comp.h_samp_factor * comp.h_samp_factor;
    const uint64_t h = (comp.height_in_blocks + comp.v_samp_factor - 1) / comp.v_samp_factor * comp.v_samp_factor;
    bytes += w * h * sizeof(JBLOCK);
  }
  return bytes;
}

// The long side of a JPEG worth keeping as a preview, or 0. libjpeg-turbo
// refuses lossless and 12/16-bit streams while reading the header, which
// leaves out the lossless sensor data of many RAW formats.
uint32_t probe_preview(const uint8_t* data, size_t size) {
  JpegReader r;
  if (!read_header(&r, data, size)) return 0;
  const auto& c = r.cinfo;
  bool grey8 = c.num_components == 1 && c.data_precision <= 8;
  if (!grey8 && c.num_components != 3) return 0;
  uint32_t long_side = std::max(c.image_width, c.image_height);
  return long_side >= kSmallestPreview ? long_side : 0;
}

// The scan of one window, taking only markers that begin before
// `marker_limit` (the rest of the window is there for their headers).
void scan_window(std::span<const uint8_t> bytes, uint64_t base, size_t marker_limit,
                 std::vector<EmbeddedPreview>& out) {
  static constexpr uint8_t kMarker[3] = {0xFF, 0xD8, 0xFF};
  size_t pos = 0;
  const size_t end = std::min(marker_limit, bytes.size());
  while (pos < end && bytes.size() - pos >= 3) {
    const void* hit = memmem(bytes.data() + pos, bytes.size() - pos, kMarker, 3);
    if (hit == nullptr) return;
    size_t m = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes.data());
    if (m >= end) return;
    if (uint32_t long_side = probe_preview(bytes.data() + m, bytes.size() - m)) {
      out.push_back({base + m, long_side});
    }
    pos = m + 3;
  }
}

bool has_preview_reaching(const std::vector<EmbeddedPreview>& list, uint32_t target) {
  uint32_t need = std::max<uint32_t>(target, 1);
  return std::any_of(list.begin(), list.end(),
                     [need](const EmbeddedPreview& p) { return p.long_side >= need; });
}

unsigned choose_scale(uint32_t width, uint32_t height, uint32_t target) {
  double f = std::min(1.0, static_cast<double>(target) / std::max(width, height));
  auto requested = [f](uint32_t side) {
    double r = std::clamp(std::ceil(side * f), 0.0, 65535.0);
    return std::max<uint64_t>(1, static_cast<uint64_t>(r));
  };
  uint64_t want_w = requested(width), want_h = requested(height);
  for (unsigned s : {1u, 2u, 4u}) {
    uint64_t w = (static_cast<uint64_t>(width) * s + 7) / 8;
    uint64_t h = (static_cast<uint64_t>(height) * s + 7) / 8;
    if (w >= want_w || h >= want_h) return s;
  }
  return 8;
}

// Bytes of the file read on demand in growing chunks.
class ChunkedFile {
 public:
  ChunkedFile(const FileReader& reader, uint64_t offset) : reader_(reader), offset_(offset) {}

  // Makes at least `n` bytes available when the file has them.
  bool ensure(size_t n) {
    while (bytes_.size() < n && !at_end_) {
      size_t chunk = std::max<size_t>(1 << 20, bytes_.size());
      std::string more = reader_.read(offset_ + bytes_.size(), chunk);
      if (more.size() < chunk) at_end_ = true;
      bytes_ += more;
    }
    return bytes_.size() >= n;
  }
  uint8_t at(size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
  size_t available() const { return bytes_.size(); }
  std::string take(size_t n) {
    bytes_.resize(std::min(n, bytes_.size()));
    return std::move(bytes_);
  }

 private:
  const FileReader& reader_;
  uint64_t offset_;
  std::string bytes_;
  bool at_end_ = false;
};

// Skips the entropy-coded data that follows a start-of-scan segment: the
// next marker is an FF not followed by 00 (stuffing), FF (fill) or a restart
// marker. Returns its position, or npos at the end of the file.
size_t skip_entropy_data(ChunkedFile& f, size_t i) {
  for (;; ++i) {
    if (!f.ensure(i + 2)) return std::string::npos;
    if (f.at(i) != 0xFF) continue;
    uint8_t next = f.at(i + 1);
    if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) continue;
    return i;
  }
}

// Walks the markers of the JPEG at the start of `f` and returns the length
// up to its end-of-image marker, or npos when the file ends first or the
// stream is broken.
size_t jpeg_stream_length(ChunkedFile& f) {
  if (!f.ensure(2) || f.at(0) != 0xFF || f.at(1) != 0xD8) return std::string::npos;
  size_t i = 2;
  for (;;) {
    if (!f.ensure(i + 2) || f.at(i) != 0xFF) return std::string::npos;
    uint8_t marker = f.at(i + 1);
    if (marker == 0xFF) { ++i; continue; }
    if (marker == 0xD9) return i + 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { i += 2; continue; }
    if (!f.ensure(i + 4)) return std::string::npos;
    size_t length = (static_cast<size_t>(f.at(i + 2)) << 8) | f.at(i + 3);
    if (length < 2) return std::string::npos;
    i += 2 + length;
    if (marker == 0xDA) {
      i = skip_entropy_data(f, i);
      if (i == std::string::npos) return i;
    }
  }
}

Result<PreviewImage> with_orientation(std::span<const uint8_t> jpeg,
                                      const std::filesystem::path& raw_path, uint32_t target) {
  auto image = decode_jpeg_scaled(jpeg, target);
  if (!image) return std::move(image).take_error();
  PreviewImage out{std::move(image.value()), read_jpeg_orientation(jpeg)};
  if (!out.orientation) out.orientation = read_file_orientation(raw_path);
  return out;
}

}  // namespace

std::vector<EmbeddedPreview> scan_embedded_jpegs(std::span<const uint8_t> bytes, uint64_t base) {
  std::vector<EmbeddedPreview> out;
  scan_window(bytes, base, bytes.size(), out);
  return out;
}

std::vector<EmbeddedPreview> collect_embedded_previews(std::span<const uint8_t> file,
                                                       uint32_t target) {
  auto list = scan_embedded_jpegs(file.first(std::min<size_t>(file.size(), kFirstPreviewWindow)), 0);
  if (file.size() <= kFirstPreviewWindow || has_preview_reaching(list, target)) return list;
  auto second = scan_embedded_jpegs(file.subspan(kSecondPreviewWindowStart), kSecondPreviewWindowStart);
  list.insert(list.end(), second.begin(), second.end());
  return list;
}

Result<std::vector<EmbeddedPreview>> collect_embedded_previews_in_file(
    const std::filesystem::path& path, uint32_t target) {
  auto reader = FileReader::open(path);
  if (!reader) return std::move(reader).take_error();
  const uint64_t size = reader->size();
  std::string first = reader->read(0, static_cast<size_t>(std::min(size, kFirstPreviewWindow)));
  auto list = scan_embedded_jpegs(
      {reinterpret_cast<const uint8_t*>(first.data()), first.size()}, 0);
  if (size <= kFirstPreviewWindow || has_preview_reaching(list, target)) return list;
  first = {};
  // The second window is read in slices so a 100 MB file never sits in
  // memory whole; each slice carries 1 MiB more for the headers of markers
  // near its end.
  constexpr uint64_t kSlice = 16ull << 20, kHeaderRoom = 1ull << 20;
  for (uint64_t start = kSecondPreviewWindowStart; start < size; start += kSlice) {
    std::string slice = reader->read(start, static_cast<size_t>(std::min(size - start, kSlice + kHeaderRoom)));
    if (slice.empty()) break;
    scan_window({reinterpret_cast<const uint8_t*>(slice.data()), slice.size()}, start,
                static_cast<size_t>(kSlice), list);
  }
  return list;
}

Result<std::pair<uint32_t, uint32_t>> jpeg_dimensions(std::span<const uint8_t> bytes) {
  JpegReader r;
  if (!read_header(&r, bytes.data(), bytes.size())) return fail(reader_message(r));
  return std::pair<uint32_t, uint32_t>{r.cinfo.image_width, r.cinfo.image_height};
}

Result<JpegFrame> inspect_jpeg(std::span<const uint8_t> bytes) {
  JpegReader r;
  if (!read_header(&r, bytes.data(), bytes.size()) || r.cinfo.image_width == 0 || r.cinfo.image_height == 0)
    return fail(kDamagedJpeg);
  if (!scan_data_can_cover(r.cinfo)) return fail(kDamagedJpeg);
  if (has_too_many_scans(r.cinfo, bytes)) return fail(too_many_scans_message());
  return JpegFrame{r.cinfo.image_width, r.cinfo.image_height, whole_picture_coefficients(r.cinfo)};
}

Result<DecodedJpeg> decode_jpeg_scaled(std::span<const uint8_t> bytes, uint32_t target) {
  JpegReader r;
  if (!read_header(&r, bytes.data(), bytes.size())) return fail(reader_message(r));
  const uint32_t width = r.cinfo.image_width, height = r.cinfo.image_height;
  if (width == 0 || height == 0) return fail("读不到 JPEG 信息");
  J_COLOR_SPACE space;
  if (r.cinfo.num_components == 1 && r.cinfo.data_precision <= 8) {
    space = JCS_GRAYSCALE;
  } else if (r.cinfo.num_components == 3 && r.cinfo.data_precision <= 8) {
    space = JCS_RGB;
  } else {
    return fail("不支持的 JPEG 像素格式");
  }
  // Checked before libjpeg allocates anything: a progressive stream keeps
  // coefficient buffers for the whole picture whatever the output scale, so
  // a hostile header could otherwise claim gigabytes.
  if (static_cast<uint64_t>(width) * height > kMaxDecodedPixels) return fail("图片太大，解不开");
  if (!scan_data_can_cover(r.cinfo)) return fail(kDamagedJpeg);
  if (has_too_many_scans(r.cinfo, bytes)) return fail(too_many_scans_message());
  Result<BudgetLease> coefficients = BudgetLease::take(whole_picture_coefficients(r.cinfo));
  if (!coefficients) return std::move(coefficients).take_error();
  jpeg_progress_mgr progress{};
  progress.progress_monitor = limit_scans;
  r.cinfo.progress = &progress;
  if (!start_decompress(&r, choose_scale(width, height, target), space)) return fail(reader_message(r));
  DecodedJpeg out;
  out.width = r.cinfo.output_width;
  out.height = r.cinfo.output_height;
  out.channels = static_cast<uint32_t>(r.cinfo.output_components);
  if (out.channels != (space == JCS_RGB ? 3u : 1u)) return fail("不支持的 JPEG 像素格式");
  if (static_cast<uint64_t>(out.width) * out.height > kMaxDecodedPixels) {
    return fail("图片太大，解不开");
  }
  const size_t row_bytes = static_cast<size_t>(out.width) * out.channels;
  try {
    out.pixels.resize(row_bytes * out.height);
  } catch (const BudgetExceeded& e) {
    return fail(e.message());
  }
  if (!read_rows(&r, out.pixels.data(), row_bytes)) {
    return fail(r.err.message[0] != '\0' ? std::string(r.err.message) : "不支持的 JPEG 像素格式");
  }
  return out;
}

Result<std::string> read_embedded_jpeg(const std::filesystem::path& path, uint64_t offset) {
  auto reader = FileReader::open(path);
  if (!reader) return std::move(reader).take_error();
  ChunkedFile f(*reader, offset);
  size_t length = jpeg_stream_length(f);
  std::string bytes = f.take(length == std::string::npos ? f.available() : length);
  if (bytes.empty()) return fail("读不到 JPEG 信息");
  return bytes;
}

Result<PreviewImage> decode_preview_with_orientation(std::span<const uint8_t> file,
                                                     const std::filesystem::path& raw_path,
                                                     uint32_t target, uint64_t offset) {
  if (offset >= file.size()) return fail("读不到 JPEG 信息");
  return with_orientation(file.subspan(static_cast<size_t>(offset)), raw_path, target);
}

Result<PreviewImage> decode_file_preview_with_orientation(const std::filesystem::path& raw_path,
                                                          uint32_t target, uint64_t offset) {
  auto bytes = read_embedded_jpeg(raw_path, offset);
  if (!bytes) return std::move(bytes).take_error();
  return with_orientation({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, raw_path,
                          target);
}

}  // namespace tarnfeld
