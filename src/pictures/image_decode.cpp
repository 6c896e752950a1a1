// The general image decoder: JPEG, PNG, WebP and TIFF recognised by their
// content. Every decoder checks the picture's size against the decode limits
// before it allocates, and none of them applies an orientation.
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "pictures/image.h"
#include "pictures/resample.h"

namespace tarnfeld {
namespace {

std::string size_text(uint64_t w, uint64_t h) { return std::to_string(w) + "×" + std::to_string(h); }

std::string damaged(const char* format) { return std::string(format) + " 解码失败：图像数据损坏或不完整"; }

Error too_large(const char* format, uint64_t w, uint64_t h) {
  return fail(std::string(format) + " 解码失败：图片尺寸 " + size_text(w, h) + " 超出限制");
}

bool starts_with(std::span<const uint8_t> b, std::string_view magic, size_t at = 0) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// ---- JPEG (the general path: CMYK and whatever the scaled decode refused)

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

Result<Image> decode_jpeg(std::span<const uint8_t> bytes) {
  std::unique_ptr<void, TjDestroy> tj(tjInitDecompress());
  if (!tj) return fail("JPEG 解码失败：无法初始化解码器");
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), bytes.size(), &w, &h, &subsamp, &colorspace) != 0)
    return fail(std::string("JPEG 解码失败：") + tjGetErrorStr2(tj.get()));
  // A stream cut off before its frame header reads as tables only, 0 x 0.
  if (w <= 0 || h <= 0) return fail(kDamagedJpeg);
  const bool grey = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int pixel = grey ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const uint32_t channels = tjPixelSize[pixel];
  if (!within_decode_limits(w, h, channels)) return too_large("JPEG", w, h);
  Result<JpegFrame> frame = inspect_jpeg(bytes);
  if (!frame) return std::move(frame).take_error();
  Result<BudgetLease> coefficients = BudgetLease::take(frame->coefficient_bytes);
  if (!coefficients) return std::move(coefficients).take_error();
  Image image = Image::make(w, h, channels);
  // Progressive files with absurd scan counts are refused instead of decoded
  // for minutes. A warning (a truncated file) still yields the picture.
  int rc = tjDecompress2(tj.get(), bytes.data(), bytes.size(), image.data.data(), w,
                         static_cast<int>(image.row_bytes()), h, pixel, TJFLAG_LIMITSCANS);
  if (rc != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return fail(std::string("JPEG 解码失败：") + tjGetErrorStr2(tj.get()));
  if (!cmyk) return image;
  // libjpeg hands Adobe's inverted CMYK through unchanged: each value is
  // already 255 minus the ink, so the colour is the product.
  Image rgb = Image::make(w, h, 3);
  const uint8_t* p = image.data.data();
  uint8_t* q = rgb.data.data();
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i, p += 4, q += 3) {
    for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * p[3] + 127) / 255);
  }
  return rgb;
}

// ---- PNG

struct PngReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  std::string error;
};

void png_error_fn(png_structp png, png_const_charp message) {
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  reader->error = message ? message : "";
  png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

uint32_t read_be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The compressed picture data present in the file: the IDAT chunks' bytes,
// as far as the file holds them.
uint64_t png_idat_bytes(std::span<const uint8_t> bytes) {
  uint64_t total = 0;
  for (size_t pos = 8; bytes.size() - pos >= 8;) {
    const uint64_t length = read_be32(bytes.data() + pos);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4);
    const uint64_t present = std::min<uint64_t>(length, bytes.size() - pos - 8);
    if (type == "IDAT") total += present;
    if (type == "IEND" || present < length || bytes.size() - pos - 8 - present < 4) break;
    pos += 8 + length + 4;
  }
  return total;
}

// Deflate packs at most 258 bytes into one 2-bit match, 1032 to 1: picture
// data fewer than the declared picture's pixels over that cannot be whole.
bool png_data_can_cover(std::span<const uint8_t> bytes, uint64_t pixel_bits) {
  constexpr uint64_t kDeflateBestRatio = 1032;
  if (uint64_t{bytes.size()} * kDeflateBestRatio * 8 >= pixel_bits) return true;
  return png_idat_bytes(bytes) * kDeflateBestRatio * 8 >= pixel_bits;
}

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (reader->bytes.size() - reader->pos < n) png_error(png, "Read Error: file truncated");
  std::memcpy(out, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
}

struct PngDestroy {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;  // lives here so that no jump skips its destructor
  ~PngDestroy() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Sets the expansions that turn every PNG into grey, grey + alpha, RGB or
// RGBA at 8 or 16 bits. No gamma transform is asked for: the samples come
// out as stored, so a 16-bit file without gAMA is not taken as linear.
void set_png_expansions(png_structp png, png_infop info) {
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // network order to the machine's (little-endian)
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Runs libpng; it reports errors by longjmp, so this frame holds no object
// with a destructor that a jump could skip.
bool run_png(PngReader& reader, PngDestroy& ctx, Image& image, bool& too_big, bool& too_short) {
  if (setjmp(png_jmpbuf(ctx.png))) return false;
  png_set_read_fn(ctx.png, &reader, png_read_fn);
  png_set_user_limits(ctx.png, 1'000'000, 1'000'000);
  png_read_info(ctx.png, ctx.info);
  const uint64_t pixel_bits = uint64_t{png_get_image_width(ctx.png, ctx.info)} *
                              png_get_image_height(ctx.png, ctx.info) * png_get_channels(ctx.png, ctx.info) *
                              png_get_bit_depth(ctx.png, ctx.info);
  set_png_expansions(ctx.png, ctx.info);
  const uint32_t w = png_get_image_width(ctx.png, ctx.info), h = png_get_image_height(ctx.png, ctx.info);
  const uint32_t channels = png_get_channels(ctx.png, ctx.info);
  const bool deep = png_get_bit_depth(ctx.png, ctx.info) == 16;
  if (!within_decode_limits(w, h, channels * (deep ? 2 : 1)) || channels < 1 || channels > 4) {
    too_big = true;
    image.width = w;
    image.height = h;
    return false;
  }
  if (!png_data_can_cover(reader.bytes, pixel_bits)) {
    too_short = true;
    return false;
  }
  image = Image::make(w, h, channels, deep ? SampleType::u16 : SampleType::u8);
  ctx.rows.resize(h);
  for (uint32_t y = 0; y < h; ++y) ctx.rows[y] = image.row(y);
  png_read_image(ctx.png, ctx.rows.data());
  return true;
}

Result<Image> decode_png(std::span<const uint8_t> bytes) {
  PngReader reader{bytes, 0, {}};
  PngDestroy ctx;
  ctx.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, png_error_fn, png_warning_fn);
  if (ctx.png) ctx.info = png_create_info_struct(ctx.png);
  if (!ctx.png || !ctx.info) return fail("PNG 解码失败：内存不足");
  Image image;
  bool too_big = false, too_short = false;
  if (run_png(reader, ctx, image, too_big, too_short)) return image;
  if (too_big) return too_large("PNG", image.width, image.height);
  if (too_short) return fail(damaged("PNG"));
  return fail("PNG 解码失败：" + reader.error);
}

// ---- WebP

// libwebp's own buffers for a picture of this shape: a lossless stream is
// decoded into a full-size ARGB array whatever the output size, a lossy one
// keeps a few macroblock rows and, with alpha, a full-size alpha plane.
uint64_t webp_decoder_bytes(const WebPBitstreamFeatures& f) {
  const uint64_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
  constexpr int kLossless = 2;
  if (f.format == kLossless) return (w * h + w * 17) * 4;
  return (f.has_alpha ? w * h : 0) + w * 256;
}

Result<Image> decode_webp_animation(std::span<const uint8_t> bytes, const WebPBitstreamFeatures& features) {
  if (!within_decode_limits(features.width, features.height, 4))
    return too_large("WebP", features.width, features.height);
  // The animation decoder keeps two canvases and decodes each frame beside
  // them; it allocates the canvases as it starts.
  const uint64_t canvas = uint64_t{static_cast<uint32_t>(features.width)} * static_cast<uint32_t>(features.height) * 4;
  Result<BudgetLease> lease = BudgetLease::take(3 * canvas);
  if (!lease) return std::move(lease).take_error();
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                   WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return fail("WebP 解码失败：动画数据无效");
  if (uint64_t{info.canvas_width} * info.canvas_height * 4 != canvas) return fail("WebP 解码失败：动画数据无效");
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return fail("WebP 解码失败：读不到第一帧");
  // The first frame stands for the whole animation.
  Image image = Image::make(info.canvas_width, info.canvas_height, 4);
  std::memcpy(image.data.data(), frame, image.data.size());
  return image;
}

// A still WebP, scaled by libwebp to the fitted size when the target is
// smaller than the picture. The headers are read before anything is
// allocated: given no output buffer, libwebp stops with INVALID_PARAM only
// once they are whole, so a damaged file fails before the picture exists.
Result<Image> decode_webp(std::span<const uint8_t> bytes, uint32_t target) {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) return fail(damaged("WebP"));
  if (status != VP8_STATUS_OK) return fail("WebP 解码失败：文件头无效（代码 " + std::to_string(status) + "）");
  if (features.has_animation) return decode_webp_animation(bytes, features);
  const uint32_t channels = features.has_alpha ? 4 : 3;
  if (!within_decode_limits(features.width, features.height, channels))
    return too_large("WebP", features.width, features.height);
  uint32_t width = features.width, height = features.height;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return fail("WebP 解码失败：无法初始化解码器");
  if (std::max(width, height) > target) {
    std::tie(width, height) = fit_size(width, height, target);
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(width);
    config.options.scaled_height = static_cast<int>(height);
  }
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_INVALID_PARAM) return fail(damaged("WebP"));
  Result<BudgetLease> lease = BudgetLease::take(webp_decoder_bytes(features));
  if (!lease) return std::move(lease).take_error();
  Image image = Image::make(width, height, channels);
  config.output.u.RGBA.rgba = image.data.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.data.size();
  if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) return fail(damaged("WebP"));
  return image;
}

// ---- TIFF

struct TiffSource {
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
  std::string error;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (n <= 0 || s->pos >= s->bytes.size()) return 0;
  uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->bytes.size() - s->pos);
  std::memcpy(buf, s->bytes.data() + s->pos, count);
  s->pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes.size() : 0;
  s->pos = base + off;
  return s->pos;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }

// Hands libtiff the caller's bytes in place instead of copies.
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* s = static_cast<TiffSource*>(h);
  *base = const_cast<uint8_t*>(s->bytes.data());
  *size = s->bytes.size();
  return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffSource*>(user);
  if (s->error.empty()) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    s->error = buf;
  }
  return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffShape {
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
           planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
};

TiffShape read_tiff_shape(TIFF* tif) {
  TiffShape s;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s.compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric))
    s.photometric = s.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  return s;
}

// Grey or RGB, with or without alpha, 8 or 16-bit integers or 32-bit floats,
// interleaved: read as stored, keeping the depth. Everything else goes
// through libtiff's RGBA reader.
bool is_direct_tiff(const TiffShape& s) {
  const bool grey = s.photometric == PHOTOMETRIC_MINISBLACK && (s.spp == 1 || s.spp == 2);
  const bool rgb = s.photometric == PHOTOMETRIC_RGB && (s.spp == 3 || s.spp == 4);
  const bool ints = s.format == SAMPLEFORMAT_UINT && (s.bits == 8 || s.bits == 16);
  const bool floats = s.format == SAMPLEFORMAT_IEEEFP && s.bits == 32;
  return (grey || rgb) && (ints || floats) && (s.planar == PLANARCONFIG_CONTIG || s.spp == 1);
}

SampleType tiff_sample_type(const TiffShape& s) {
  return s.bits == 8 ? SampleType::u8 : s.bits == 16 ? SampleType::u16 : SampleType::f32;
}

bool read_tiff_tiles(TIFF* tif, Image& image) {
  uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  if (tw == 0 || th == 0) return false;
  PixelBytes tile(TIFFTileSize(tif));
  const size_t pb = image.pixel_bytes();
  for (uint32_t ty = 0; ty < image.height; ty += th) {
    for (uint32_t tx = 0; tx < image.width; tx += tw) {
      if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
      const uint32_t cols = std::min(tw, image.width - tx), rows = std::min(th, image.height - ty);
      for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(image.row(ty + r) + tx * pb, tile.data() + size_t{r} * tw * pb, cols * pb);
    }
  }
  return true;
}

bool read_tiff_strips(TIFF* tif, Image& image) {
  for (uint32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tif, image.row(y), y, 0) < 0) return false;
  }
  return true;
}

Result<Image> read_direct_tiff(TIFF* tif, const TiffShape& s, TiffSource& src) {
  Image image = Image::make(s.width, s.height, s.spp, tiff_sample_type(s));
  const bool ok = TIFFIsTiled(tif) ? read_tiff_tiles(tif, image) : read_tiff_strips(tif, image);
  if (!ok) return fail("TIFF 解码失败：" + (src.error.empty() ? std::string("图像数据损坏") : src.error));
  return image;
}

// libtiff's RGBA reader turns the picture to the orientation asked for;
// asking for the file's own orientation keeps the rows as stored.
Result<Image> read_rgba_tiff(TIFF* tif, const TiffShape& s, TiffSource& src) {
  // Taken before libtiff sets its reader up, so that a refusal leaves
  // nothing of libtiff's to release.
  const size_t pixels = size_t{s.width} * s.height;
  PixelBytes raster_bytes(pixels * 4);
  uint32_t* raster = reinterpret_cast<uint32_t*>(raster_bytes.data());
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg))
    return fail(std::string("TIFF 解码失败：") + emsg);
  img.req_orientation = img.orientation;
  const int ok = TIFFRGBAImageGet(&img, raster, s.width, s.height);
  TIFFRGBAImageEnd(&img);
  if (!ok) return fail("TIFF 解码失败：" + (src.error.empty() ? std::string("图像数据损坏") : src.error));
  Image image = Image::make(s.width, s.height, 4);
  uint8_t* q = image.data.data();
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t v = raster[i];
    *q++ = TIFFGetR(v);
    *q++ = TIFFGetG(v);
    *q++ = TIFFGetB(v);
    *q++ = TIFFGetA(v);
  }
  return image;
}

Result<Image> decode_tiff(std::span<const uint8_t> bytes) {
  TiffSource src{bytes, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return fail("TIFF 解码失败：内存不足");
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 512 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_warning, &src);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                        tiff_unmap, opts.get()),
      TIFFClose);
  if (!tif) return fail("TIFF 解码失败：" + (src.error.empty() ? std::string("文件头无效") : src.error));
  const TiffShape s = read_tiff_shape(tif.get());
  const bool direct = is_direct_tiff(s);
  const uint64_t pixel_bytes = direct ? uint64_t{s.spp} * (s.bits / 8) : 8;  // the RGBA path holds two copies
  if (!within_decode_limits(s.width, s.height, pixel_bytes)) return too_large("TIFF", s.width, s.height);
  // Uncompressed samples are stored as they are: a file smaller than them
  // cannot hold the picture.
  if (s.compression == COMPRESSION_NONE &&
      uint64_t{bytes.size()} * 8 < uint64_t{s.width} * s.height * s.spp * s.bits)
    return fail(damaged("TIFF"));
  return direct ? read_direct_tiff(tif.get(), s, src) : read_rgba_tiff(tif.get(), s, src);
}

Result<Image> decode_any(std::span<const uint8_t> bytes, uint32_t target) {
  if (bytes.size() > 2 && starts_with(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes);
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return decode_png(bytes);
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return decode_webp(bytes, target);
  if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4)) ||
      starts_with(bytes, std::string_view("II+\0", 4)) || starts_with(bytes, std::string_view("MM\0+", 4)))
    return decode_tiff(bytes);
  return fail("无法识别的图片格式");
}

}  // namespace

Result<Image> decode_image(std::span<const uint8_t> bytes, uint32_t target) {
  return within_budget([&] { return decode_any(bytes, target); });
}

}  // namespace tarnfeld
