/* The RAW shim: the one place that talks to LibRaw. Four plain C functions
 * decode RAW files that the caller holds in memory; each call creates and
 * destroys its own LibRaw object, so calls from many threads are
 * independent. Every failure is a result code; the shim prints nothing. */
#ifndef TARNFELD_RAW_SHIM_H
#define TARNFELD_RAW_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes other than 0 are LibRaw's; these three the shim also makes. */
#define TFD_RAW_UNSPECIFIED (-1)
#define TFD_RAW_UNSUPPORTED (-2)
#define TFD_RAW_NO_MEMORY (-100007)

/* What a full-size decode would give, with the flip already applied to the
 * size. Written only on success. */
typedef struct RawInfo {
  int32_t width;
  int32_t height;
  int32_t flip; /* 0 none, 3 180 degrees, 5 90 counter-clockwise, 6 90 clockwise */
  int32_t thumb_width;
  int32_t thumb_height;
} RawInfo;

/* An upright 8-bit bitmap, rows top to bottom, samples interleaved, no gaps.
 * `handle` owns `data` until tfd_raw_free. */
typedef struct RawImage {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  uint32_t bits;
  const uint8_t* data;
  uint64_t size;
  void* handle;
} RawImage;

int32_t tfd_raw_info(const uint8_t* bytes, size_t len, RawInfo* info);
int32_t tfd_raw_decode(const uint8_t* bytes, size_t len, int half, RawImage* out);
void tfd_raw_free(RawImage* image);
const char* tfd_raw_strerror(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
