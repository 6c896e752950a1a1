// The metadata segments of an exported JPEG: a small EXIF block rebuilt from
// the source's capture data, the XMP packet with the photo's marks, and the
// source's colour profile, each as a complete marker segment to insert after
// the start-of-image marker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/photo.h"
#include "export/export_request.h"

namespace tarnfeld {

// One IFD entry while a TIFF block is built. `value` is already encoded in
// little-endian order; texts are their UTF-8 bytes and a NUL.
struct TiffEntry {
  std::string value;
  uint32_t count = 0;  // values of `type`; for ASCII the bytes with the NUL
  uint16_t tag = 0;
  uint16_t type = 0;   // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
};

// Appends one IFD at `offset` (the block's length) with its data area:
// entries sorted by tag, values of more than 4 bytes in the data area, each
// padded to an even length, the next-IFD offset 0.
void write_tiff_ifd(std::string& block, std::vector<TiffEntry> entries, uint32_t offset);

// The little-endian TIFF block of an exported photo: IFD0 (orientation 1,
// software, camera, author), the Exif IFD (size, capture time, exposure,
// lens) and, with keep_gps and a position, the GPS IFD. Absent or
// unconvertible source values simply give no entry.
std::string build_export_exif(const ExifMeta& meta, const ExportOptions& options, uint32_t width, uint32_t height);

// FF E1, the big-endian length, header and body; empty when header and body
// exceed 65,533 bytes (the segment is then left out).
std::string app1_segment(std::string_view header, std::string_view body);

inline constexpr std::string_view kExifHeader{"Exif\0\0", 6};
inline constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

// The XMP packet around a document from the XMP editor: its XML declaration
// dropped, the xpacket header and trailer added.
std::string xmp_packet(std::string_view document);

// The ICC profile APP2 segments among the marker segments of the first
// 1 MiB of a JPEG file, in file order; none for other files or on any
// read failure.
std::vector<std::string> collect_icc_segments(const std::string& path);

// ExposureTime as a rational: "1/250" gives 1/250, "2.5" gives 2500/1000;
// false for a text that does not convert.
bool exposure_rational(std::string_view text, uint32_t& numerator, uint32_t& denominator);

}  // namespace tarnfeld
