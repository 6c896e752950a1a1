#include "export/font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <optional>
#include <vector>

#include FT_FONT_FORMATS_H

#include "library/file_bytes.h"

namespace tarnfeld {

namespace {

std::atomic<uint64_t> next_serial{1};

bool is_outline_font(FT_Face face) {
  if (!FT_IS_SCALABLE(face)) return false;
  std::string format = FT_Get_Font_Format(face);
  return format == "TrueType" || format == "CFF";
}

// The faces of one thread, one per font it has drawn with. Each entry keeps
// the font's bytes alive for as long as its face exists.
class ThreadFaces {
 public:
  ~ThreadFaces() {
    for (Entry& e : entries_) {
      FT_Done_Face(e.face.face);
      FT_Done_FreeType(e.face.library);
    }
  }
  const ThreadFace* find(uint64_t serial) const {
    for (const Entry& e : entries_)
      if (e.serial == serial) return &e.face;
    return nullptr;
  }
  const ThreadFace& add(uint64_t serial, std::shared_ptr<const std::string> bytes, FT_Long face_index) {
    Entry e{serial, std::move(bytes), {}};
    // The bytes parsed once at load, so failing here means memory ran out;
    // the face then stays null and draws nothing.
    if (FT_Init_FreeType(&e.face.library) == 0 &&
        FT_New_Memory_Face(e.face.library, reinterpret_cast<const FT_Byte*>(e.bytes->data()),
                           static_cast<FT_Long>(e.bytes->size()), face_index, &e.face.face) != 0)
      e.face.face = nullptr;
    entries_.push_back(std::move(e));
    return entries_.back().face;
  }

 private:
  struct Entry {
    uint64_t serial;
    std::shared_ptr<const std::string> bytes;
    ThreadFace face;
  };
  std::vector<Entry> entries_;
};

}  // namespace

namespace {

// In a CJK collection whose first face is not the Simplified Chinese one
// (Noto's first face is Japanese, whose glyph forms differ for a number of
// Chinese characters), the face whose family ends in " SC"; else face 0.
FT_Long chinese_face_index(FT_Library library, const std::string& bytes, FT_Long faces) {
  for (FT_Long i = 0; i < faces; ++i) {
    FT_Face face;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                           i, &face) != 0)
      continue;
    std::string_view family = face->family_name ? face->family_name : "";
    bool chinese = family.size() >= 3 && family.substr(family.size() - 3) == " SC" && is_outline_font(face);
    FT_Done_Face(face);
    if (chinese) return i;
  }
  return 0;
}

}  // namespace

std::shared_ptr<const WatermarkFont> WatermarkFont::from_bytes(std::string bytes, std::string source) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  FT_Face face;
  std::shared_ptr<WatermarkFont> font;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), 0, &face) == 0) {
    if (is_outline_font(face)) {
      font.reset(new WatermarkFont());
      FT_Long index = face->num_faces > 1 ? chinese_face_index(library, bytes, face->num_faces) : 0;
      if (index != 0) {
        FT_Done_Face(face);
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), index, &face) != 0) {
          FT_Done_FreeType(library);
          return nullptr;
        }
      }
      font->face_index_ = index;
      font->ascent_ = face->ascender;
      font->descent_ = face->descender;
      font->line_gap_ = face->height - (face->ascender - face->descender);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  if (!font) return nullptr;
  font->bytes_ = std::make_shared<const std::string>(std::move(bytes));
  font->source_ = std::move(source);
  font->serial_ = next_serial.fetch_add(1);
  return font;
}

const ThreadFace& WatermarkFont::thread_face() const {
  thread_local ThreadFaces faces;
  if (const ThreadFace* face = faces.find(serial_)) return *face;
  return faces.add(serial_, bytes_, face_index_);
}

FontPtr load_watermark_font(std::span<const char* const> paths) {
  for (const char* path : paths) {
    std::optional<std::string> bytes = read_file_if_readable(path);
    if (!bytes) continue;
    if (FontPtr font = WatermarkFont::from_bytes(std::move(*bytes), path)) return font;
  }
  return nullptr;
}

FontPtr FontCell::get() {
  std::call_once(once_, [this] { font_ = loader_(); });
  return font_;
}

FontPtr watermark_font() {
  static FontCell cell([] { return load_watermark_font(watermark_font_paths); });
  return cell.get();
}

}  // namespace tarnfeld
