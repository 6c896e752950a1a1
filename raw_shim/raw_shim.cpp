#include "raw_shim.h"

#include <cstring>
#include <memory>
#include <new>

#include <libraw/libraw.h>

namespace {

// Leaves out LibRaw's default data-error callback, which would print on the
// standard error stream for every damaged file.
constexpr unsigned kOptions = LIBRAW_OPIONS_NO_DATAERR_CALLBACK;

// Nikon's High Efficiency NEF compressions, which LibRaw 0.20 cannot decode
// but would otherwise attempt.
bool is_nikon_high_efficiency(const LibRaw& raw) {
  const char* make = raw.imgdata.idata.make;
  unsigned compression = static_cast<uint16_t>(raw.imgdata.makernotes.nikon.NEFCompression);
  return std::strncmp(make, "Nikon", 5) == 0 && (compression == 13 || compression == 14);
}

// LibRaw's memory input, stopped after too many reads past the end of the
// file. Some of LibRaw's parsers trust counts read from the file, so a cut
// or damaged file (a Phase One IIQ, say) can keep them reading at the end
// for many minutes; the thrown end-of-file ends that as LibRaw's own I/O
// errors do.
class BoundedBuffer : public LibRaw_buffer_datastream {
 public:
  // LibRaw's buffer input only reads, though its signature is not const.
  BoundedBuffer(const uint8_t* bytes, size_t len)
      : LibRaw_buffer_datastream(const_cast<uint8_t*>(bytes), len) {}

  int read(void* ptr, size_t size, size_t count) override {
    int got = LibRaw_buffer_datastream::read(ptr, size, count);
    if (got < 0 || static_cast<size_t>(got) < count) count_short_read();
    return got;
  }
  int get_char() override {
    int c = LibRaw_buffer_datastream::get_char();
    if (c < 0) count_short_read();
    return c;
  }

 private:
  // Far more than any sound file needs: decoders that read a few bytes
  // past the end stay well below it.
  static constexpr uint64_t kMaxShortReads = 1u << 20;
  void count_short_read() {
    if (++short_reads_ > kMaxShortReads) throw LIBRAW_EXCEPTION_IO_EOF;
  }
  uint64_t short_reads_ = 0;
};

std::unique_ptr<LibRaw> new_libraw() { return std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(kOptions)); }

int32_t open(LibRaw& raw, BoundedBuffer& input) {
  int rc = raw.open_datastream(&input);
  if (rc != LIBRAW_SUCCESS) return rc;
  return is_nikon_high_efficiency(raw) ? TFD_RAW_UNSUPPORTED : LIBRAW_SUCCESS;
}

void set_output_params(LibRaw& raw, bool half) {
  libraw_output_params_t& p = raw.imgdata.params;
  p.half_size = half ? 1 : 0;
  p.highlight = 0;
  p.use_camera_wb = 1;
  p.use_camera_matrix = 1;
  p.output_color = 1;
  p.output_bps = 8;
  p.user_qual = 3;
}

int32_t read_info(const uint8_t* bytes, size_t len, RawInfo* out) {
  BoundedBuffer input(bytes, len);  // outlives the LibRaw object, which reads it
  std::unique_ptr<LibRaw> raw = new_libraw();
  if (!raw) return TFD_RAW_NO_MEMORY;
  int32_t rc = open(*raw, input);
  if (rc != LIBRAW_SUCCESS) return rc;
  rc = raw->adjust_sizes_info_only();
  if (rc != LIBRAW_SUCCESS) return rc;
  // iwidth and iheight are the output sizes after the flip; width and height
  // stay the sensor's.
  out->width = raw->imgdata.sizes.iwidth;
  out->height = raw->imgdata.sizes.iheight;
  out->flip = raw->imgdata.sizes.flip;
  out->thumb_width = raw->imgdata.thumbnail.twidth;
  out->thumb_height = raw->imgdata.thumbnail.theight;
  return 0;
}

// Runs the decode steps in order; the first failure ends them. The processed
// image, when made, outlives the LibRaw object.
int32_t develop(const uint8_t* bytes, size_t len, bool half, libraw_processed_image_t** image) {
  BoundedBuffer input(bytes, len);
  std::unique_ptr<LibRaw> raw = new_libraw();
  if (!raw) return TFD_RAW_NO_MEMORY;
  set_output_params(*raw, half);
  int32_t rc = open(*raw, input);
  if (rc == LIBRAW_SUCCESS) rc = raw->unpack();
  if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
  if (rc == LIBRAW_SUCCESS) {
    int errc = 0;
    *image = raw->dcraw_make_mem_image(&errc);
    rc = errc;
  }
  return rc;
}

int32_t decode_into(const uint8_t* bytes, size_t len, int half, RawImage* out) {
  libraw_processed_image_t* image = nullptr;
  int32_t rc = develop(bytes, len, half != 0, &image);
  if (!image) return rc != 0 ? rc : TFD_RAW_UNSPECIFIED;
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8) {
    LibRaw::dcraw_clear_mem(image);
    return TFD_RAW_UNSPECIFIED;
  }
  out->width = image->width;
  out->height = image->height;
  out->channels = image->colors;
  out->bits = 8;
  out->data = image->data;
  out->size = image->data_size;
  out->handle = image;
  return 0;
}

}  // namespace

extern "C" int32_t tfd_raw_info(const uint8_t* bytes, size_t len, RawInfo* info_out) {
  try {
    return read_info(bytes, len, info_out);
  } catch (const std::bad_alloc&) {
    return TFD_RAW_NO_MEMORY;
  } catch (...) {
    return TFD_RAW_UNSPECIFIED;
  }
}

extern "C" int32_t tfd_raw_decode(const uint8_t* bytes, size_t len, int half, RawImage* out) {
  std::memset(out, 0, sizeof *out);
  try {
    return decode_into(bytes, len, half, out);
  } catch (const std::bad_alloc&) {
    return TFD_RAW_NO_MEMORY;
  } catch (...) {
    return TFD_RAW_UNSPECIFIED;
  }
}

extern "C" void tfd_raw_free(RawImage* image) {
  if (!image || !image->handle) return;
  LibRaw::dcraw_clear_mem(static_cast<libraw_processed_image_t*>(image->handle));
  image->handle = nullptr;
  image->data = nullptr;
}

extern "C" const char* tfd_raw_strerror(int32_t code) { return libraw_strerror(code); }
