// Exporting one photo: from the source file to a complete JPEG at its
// planned output path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "core/oserror.h"
#include "export/export.h"
#include "export/export_segments.h"
#include "export/export_temps.h"
#include "export/watermark.h"
#include "library/exif_meta.h"
#include "library/file_bytes.h"
#include "library/file_group.h"
#include "library/library.h"
#include "marks/xmp_editor.h"
#include "pictures/image.h"
#include "pictures/resample.h"

namespace tarnfeld {

namespace {

// The decoded picture as the export writes it: fitted, upright, 8-bit RGB.
Result<Image> prepare_picture(const std::string& path, const ExportOptions& options) {
  // Decoding at the long edge lets the loader use an embedded preview or a
  // reduced JPEG scale; only an export at full size decodes everything.
  Result<LoadedImage> loaded = load_photo_image(path, options.long_edge.value_or(kFullSize));
  if (!loaded) return std::move(loaded).take_error();
  Image image = std::move(loaded->image);
  // Fitting first keeps the turn, the conversion and the watermark on the
  // small picture; the box is square, so the turn cannot change the fit.
  if (options.long_edge) image = fit_image(std::move(image), *options.long_edge, ResizeFilter::catmull_rom);
  if (loaded->orientation) image = apply_orientation(std::move(image), *loaded->orientation);
  if (!image.is_rgb8()) image = to_rgb8(image);
  return image;
}

// The encoder's own cause, without the prefix of its message.
std::string encoder_cause(const std::string& message) {
  size_t colon = message.find("：");
  return colon == std::string::npos ? message : message.substr(colon + std::string_view("：").size());
}

// The XMP segment of an item's marks: rating and species only, since an
// exported file must never carry the pick/reject flag or the favourite.
Result<std::string> xmp_segment(const Marks& item_marks) {
  Marks marks = item_marks;
  marks.flag.reset();
  marks.favorite = false;
  Result<std::optional<std::string>> text = update_xmp_text(std::nullopt, marks);
  if (!text) return std::move(text).take_error();
  if (!*text) return std::string();
  return app1_segment(kXmpHeader, xmp_packet(**text));
}

// FF D8, the segments, then the encoder's stream without its JFIF APP0.
Result<std::string> assemble(const std::string& stream, const std::vector<std::string>& segments) {
  if (stream.size() < 2 || stream[0] != '\xFF' || stream[1] != '\xD8') return fail("编码出的 JPEG 不完整");
  std::string_view rest(stream);
  rest.remove_prefix(2);
  if (rest.size() >= 5 && rest[0] == '\xFF' && rest[1] == '\xE0') {
    size_t length = size_t{static_cast<unsigned char>(rest[2])} << 8 | static_cast<unsigned char>(rest[3]);
    if (length + 2 <= rest.size()) rest.remove_prefix(length + 2);
  }
  std::string file("\xFF\xD8", 2);
  size_t total = file.size() + rest.size();
  for (const std::string& s : segments) total += s.size();
  file.reserve(total);
  for (const std::string& s : segments) file += s;
  file += rest;
  return file;
}

Result<std::string> build_file(const ExportItem& item, const ExportOptions& options) {
  Result<Image> picture = prepare_picture(item.path, options);
  if (!picture) return std::move(picture).take_error();
  Image& image = *picture;
  if (item.watermark && options.watermark) {
    Status s = draw_watermark(RgbView{image.data.data(), image.width, image.height}, *item.watermark,
                              *options.watermark);
    if (!s) return std::move(s).take_error();
  }
  Result<std::string> stream = encode_jpeg(image, options.quality);
  if (!stream) return fail("编码 JPEG 失败：" + encoder_cause(stream.error()));

  std::vector<std::string> segments;
  if (options.keep_exif)
    segments.push_back(app1_segment(
        kExifHeader, build_export_exif(read_exif_meta(item.path), options, image.width, image.height)));
  if (item.marks) {
    Result<std::string> xmp = xmp_segment(*item.marks);
    if (!xmp) return std::move(xmp).take_error();
    segments.push_back(std::move(*xmp));
  }
  for (std::string& icc : collect_icc_segments(item.path)) segments.push_back(std::move(icc));
  return assemble(*stream, segments);
}

std::string abandon_temp_file(const std::string& temp_path, int error) {
  ::unlink(temp_path.c_str());
  return "写不了文件：" + os_error_text(error);
}

// Writes the whole file under `temp_path`, flushed to the disk, so that the
// rename never publishes a file that a power loss could leave empty. The
// name is this process's and thread's own; a link planted there is not
// followed. The file stays open and locked until it has been published.
Result<LockedTempFile> write_temp_file(const std::string& temp_path, const std::string& bytes) {
  Result<LockedTempFile> file = LockedTempFile::create(temp_path);
  if (!file) return fail("写不了文件：" + file.error());
  if (Status written = write_all(file->fd(), bytes); !written) {
    ::unlink(temp_path.c_str());
    return fail("写不了文件：" + written.error());
  }
  if (::fsync(file->fd()) != 0) return fail(abandon_temp_file(temp_path, errno));
  return file;
}

bool exists_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EPERM || err == EOPNOTSUPP; }

// Moves the temporary file to the output path only when nothing is there.
// The test and the move are one step (RENAME_NOREPLACE, or a hard link where
// the file system lacks it), so a file that appears at the last moment is
// never replaced. Only a file system with neither (some FUSE and network
// mounts) falls back to a test right before a plain rename.
Status publish(const std::string& temp_path, const std::string& output_path) {
  std::string exists = output_path + " 已经存在，没有覆盖";
  if (exists_following_links(output_path)) {
    ::unlink(temp_path.c_str());
    return fail(exists);
  }
  if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, output_path.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (unsupported(err)) {
    if (::link(temp_path.c_str(), output_path.c_str()) == 0) {
      ::unlink(temp_path.c_str());
      return {};
    }
    err = errno;
  }
  if (unsupported(err)) {
    struct stat st;
    if (::lstat(output_path.c_str(), &st) == 0)
      err = EEXIST;
    else if (::rename(temp_path.c_str(), output_path.c_str()) == 0)
      return {};
    else
      err = errno;
  }
  if (err == EEXIST) {
    ::unlink(temp_path.c_str());
    return fail(exists);
  }
  return fail(abandon_temp_file(temp_path, err));
}

std::string folder_failure(const std::string& folder, int err) {
  return "建不了文件夹 " + folder + "：" + os_error_text(err);
}

// Creates the output's folder below the export folder one level at a time,
// and goes on only where a level stays inside the export folder: a symbolic
// link kept there (to another disk, to a shared folder) must not carry the
// export, or the folders it creates, outside the folder the user chose. A
// link that stays inside is followed like any folder. The export folder
// itself, link or not, is the user's own choice.
Status make_output_folder(const std::string& export_folder, const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(export_folder, ec);
  if (ec) return fail("建不了文件夹 " + export_folder + "：" + os_error_text(ec));
  if (!path_lies_inside(folder, export_folder)) return fail(folder + " 不在导出文件夹里，不往那里写");
  std::string at = normalize_folder_path(export_folder);
  auto parts = path_components(folder);
  for (size_t i = path_components(at).size(); i < parts.size(); ++i) {
    if (at.back() != '/') at.push_back('/');
    at.append(parts[i]);
    if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return fail(folder_failure(at, errno));
    if (!resolves_inside(at, export_folder)) return fail(at + " 是指向导出文件夹以外的链接，不往那里写");
    if (!is_existing_directory(at)) return fail(folder_failure(at, ENOTDIR));
  }
  return {};
}

Status write_output(const std::string& export_folder, const std::string& output_path, const std::string& bytes) {
  std::string folder(parent_of(output_path));
  if (!folder.empty())
    if (Status made = make_output_folder(export_folder, folder); !made) return made;
  // "鸟_001.jpg" is written as "鸟_001.jpg.tmp{pid}-{tid}" beside it.
  const std::string temp_path = export_temp_path(output_path);
  Result<LockedTempFile> temp = write_temp_file(temp_path, bytes);
  if (!temp) return std::move(temp).take_error();
  return publish(temp_path, output_path);
}

}  // namespace

Status export_one_photo(const ExportItem& item, const std::string& output_path, const ExportOptions& options) {
  Result<std::string> file = within_budget([&] { return build_file(item, options); });
  if (!file) return std::move(file).take_error();
  return write_output(options.folder, output_path, *file);
}

}  // namespace tarnfeld
