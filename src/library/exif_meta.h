// Capture metadata of photo files: the one adapter over the EXIF reader
// (exiv2). Nothing here fails: whatever cannot be read stays absent, and the
// reader's exceptions never leave this module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace tarnfeld {

struct ExifMeta;  // db/photo.h

// The EXIF tags of one file or buffer, as the reader parsed them.
class ExifTags {
 public:
  struct Data;
  explicit ExifTags(std::unique_ptr<Data> data);
  ~ExifTags();
  ExifTags(ExifTags&&) noexcept;
  ExifTags& operator=(ExifTags&&) noexcept;
  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

// Prepares the reader once per process: its log muted, ISO-BMFF (CR3)
// parsing on, the XMP parser initialised before any thread uses it. Every
// function below calls it; start-up may call it early.
void init_exif_reader();

// The metadata of one file. The reader parses the file as a stream; when it
// cannot, the first 1 MiB and then 16 MiB are parsed from memory; a RAW file
// whose own EXIF is unusable gets that of its first embedded JPEG with EXIF.
ExifMeta read_exif_meta(const std::filesystem::path& path);

// The EXIF of a JPEG in memory (an embedded preview), from at most its first
// 256 KiB.
std::optional<ExifTags> read_jpeg_exif(std::span<const uint8_t> bytes);

ExifMeta build_exif_meta(const ExifTags& tags);

// The orientation (1 to 8) of a JPEG in memory, or of a file.
std::optional<uint32_t> read_jpeg_orientation(std::span<const uint8_t> bytes);
std::optional<uint32_t> read_file_orientation(const std::filesystem::path& path);

}  // namespace tarnfeld
