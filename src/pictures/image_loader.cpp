// load_photo_image: the file is mapped read-only and every decoder reads
// the mapping in place. RAW files prefer an embedded preview, then LibRaw
// (at half size when that still reaches the target); other files go to the
// scaled JPEG decode or the general decoder.
#include <algorithm>
#include <cstring>

#include "library/embedded.h"
#include "library/exif_meta.h"
#include "library/file_bytes.h"
#include "library/library.h"
#include "pictures/image.h"
#include "raw_shim.h"

namespace tarnfeld {

Image image_of(DecodedJpeg&& jpeg) {
  Image image;
  image.width = jpeg.width;
  image.height = jpeg.height;
  image.channels = jpeg.channels;
  image.data = std::move(jpeg.pixels);
  return image;
}

namespace {

// Copies the shim's bitmap into an Image and releases it in every case,
// a refused copy included.
Result<Image> take_raw_bitmap(RawImage& raw) {
  struct Release {
    RawImage& raw;
    ~Release() { tfd_raw_free(&raw); }
  } release{raw};
  const uint64_t n = uint64_t{raw.width} * raw.height * raw.channels;
  if (raw.size < n) return fail("LibRaw 输出的像素数据不完整");
  if (raw.channels != 1 && raw.channels != 3) return fail("LibRaw 输出了不支持的像素格式");
  Image image = Image::make(raw.width, raw.height, raw.channels);
  std::memcpy(image.data.data(), raw.data, n);
  return image;
}

// The size a full decode would give, 0 x 0 when LibRaw cannot tell.
struct RawSize {
  uint32_t width = 0, height = 0;
  uint32_t long_side() const { return std::max(width, height); }
};

RawSize raw_size(std::span<const uint8_t> bytes) {
  RawInfo info{};
  if (tfd_raw_info(bytes.data(), bytes.size(), &info) != 0) return {};
  return {static_cast<uint32_t>(std::max(info.width, 0)), static_cast<uint32_t>(std::max(info.height, 0))};
}

// What LibRaw holds at its peak, besides our copy of its bitmap: the sensor
// data (2 bytes a photosite), its working image of four 16-bit channels at
// the output size, and the 8-bit bitmap it makes from that.
uint64_t libraw_working_bytes(RawSize size, bool half) {
  const uint64_t sensor = uint64_t{size.width} * size.height;
  const uint64_t output = half ? sensor / 4 : sensor;
  return sensor * 2 + output * (8 + 3);
}

// The full LibRaw decode, at half size whenever half the RAW long side
// still reaches the target (never for the full size).
Result<Image> develop_raw(std::span<const uint8_t> bytes, RawSize size, uint32_t target) {
  const bool half = target != kFullSize && size.long_side() / 2 >= target;
  Result<BudgetLease> lease = BudgetLease::take(libraw_working_bytes(size, half));
  if (!lease) return std::move(lease).take_error();
  RawImage raw;
  int32_t rc = tfd_raw_decode(bytes.data(), bytes.size(), half ? 1 : 0, &raw);
  if (rc != 0) return fail(std::string("LibRaw 解不了这个 RAW 文件：") + tfd_raw_strerror(rc));
  // The sensor data and the working image went with LibRaw's object: of the
  // lease only the bitmap is still held, and our copy of it is charged on
  // its own. Both go when this returns.
  lease->shrink_to(raw.size);
  return take_raw_bitmap(raw);
}

// The smallest preview that reaches the target (the first among equals),
// else the largest (the last among equals).
std::optional<EmbeddedPreview> choose_preview(const std::vector<EmbeddedPreview>& previews, uint32_t target) {
  std::optional<EmbeddedPreview> reaching, largest;
  for (const EmbeddedPreview& p : previews) {
    if (p.long_side >= target && (!reaching || p.long_side < reaching->long_side)) reaching = p;
    if (!largest || p.long_side >= largest->long_side) largest = p;
  }
  return reaching ? reaching : largest;
}

Result<LoadedImage> load_preview(std::span<const uint8_t> bytes, const std::string& path, uint32_t target,
                                 const EmbeddedPreview& preview) {
  Result<PreviewImage> decoded = decode_preview_with_orientation(bytes, path, target, preview.offset);
  if (!decoded) return std::move(decoded).take_error();
  return LoadedImage{image_of(std::move(decoded->image)), decoded->orientation};
}

Result<LoadedImage> load_raw(std::span<const uint8_t> bytes, const std::string& path, uint32_t target) {
  const std::optional<EmbeddedPreview> preview = choose_preview(collect_embedded_previews(bytes, target), target);
  if (preview && target != kFullSize && preview->long_side >= target)
    return load_preview(bytes, path, target, *preview);
  const RawSize size = raw_size(bytes);
  // A preview of at least 90 % of the RAW long side serves even a full-size
  // request; when LibRaw cannot read the file (r = 0) any preview serves.
  if (preview && 10 * uint64_t{preview->long_side} >= 9 * uint64_t{size.long_side()})
    return load_preview(bytes, path, target, *preview);
  // A decode the budget refuses, at the lease or at the copy, falls back to
  // the preview like any other failure of LibRaw.
  Result<Image> developed = within_budget([&] { return develop_raw(bytes, size, target); });
  if (developed) return LoadedImage{std::move(developed).value(), std::nullopt};
  if (preview) return load_preview(bytes, path, target, *preview);
  return std::move(developed).take_error();
}

Result<LoadedImage> load_other(std::span<const uint8_t> bytes, const std::string& path, uint32_t target) {
  const std::optional<uint32_t> orientation = read_file_orientation(path);
  if (bytes.size() > 2 && std::memcmp(bytes.data(), "\xFF\xD8\xFF", 3) == 0) {
    Result<DecodedJpeg> scaled = decode_jpeg_scaled(bytes, target);
    if (scaled) return LoadedImage{image_of(std::move(scaled).value()), orientation};
  }
  Result<Image> image = decode_image(bytes, target);
  if (!image) return std::move(image).take_error();
  return LoadedImage{std::move(image).value(), orientation};
}

}  // namespace

Result<LoadedImage> load_photo_image(const std::string& path, uint32_t target) {
  Result<MappedFile> file = MappedFile::open(path);
  if (!file) return std::move(file).take_error();
  // A file that shrinks while it is mapped reads as zeros past its new end
  // instead of ending the program.
  BusErrorGuard guard;
  std::span<const uint8_t> bytes = file->bytes();
  return within_budget([&] { return is_raw_path(path) ? load_raw(bytes, path, target) : load_other(bytes, path, target); });
}

}  // namespace tarnfeld
