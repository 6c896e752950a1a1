// load_photo_image: the file is mapped read-only and every decoder reads
// the mapping in place.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image.h"
#include "raw_shim.h"

namespace tarnfeld {
namespace {

// Takes the error number as an argument because strerror and the string building may change errno;
// callers pass errno straight after the failed call.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A read-only mapping of a whole file; an empty file maps to no bytes.
class MappedFile {
 public:
  // Every early return destroys f, whose destructor closes the descriptor if it was opened, so the
  // failure paths need no cleanup of their own.
  static Result<MappedFile> open(const std::string& path) {
    MappedFile f;
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd_ < 0) return fail(os_error(errno));
    struct stat st;
    if (fstat(f.fd_, &st) != 0) return fail(os_error(errno));
    // fstat succeeded here, so errno says nothing; the code is picked by hand, EISDIR for a folder
    // and EINVAL for a pipe, socket or device.
    if (!S_ISREG(st.st_mode)) return fail(os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    f.size_ = static_cast<size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty file returns with data_ still null and bytes()
    // gives an empty span.
    if (f.size_ == 0) return f;
    void* p = mmap(nullptr, f.size_, PROT_READ, MAP_PRIVATE, f.fd_, 0);
    if (p == MAP_FAILED) return fail(os_error(errno));
    f.data_ = static_cast<const uint8_t*>(p);
    return f;
  }

  MappedFile() = default;
  // The swap leaves the source with the default fields (-1, null, 0), so its destructor neither
  // unmaps nor closes what now belongs here.
  MappedFile(MappedFile&& o) noexcept { swap(o); }
  MappedFile& operator=(MappedFile&& o) noexcept {
    swap(o);
    return *this;
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The span points into the mapping and must not outlive this object.
  std::span<const uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  void swap(MappedFile& o) {
    std::swap(fd_, o.fd_);
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  int fd_ = -1;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Copies the shim's bitmap into an Image and releases it in every case.
Result<Image> take_raw_bitmap(RawImage& raw) {
  // Widened before multiplying: 60000 x 50000 x 3 is 9,000,000,000, which 32 bits cannot hold.
  const uint64_t n = uint64_t{raw.width} * raw.height * raw.channels;
  Result<Image> out = fail("LibRaw 输出了不支持的像素格式");
  if (raw.size < n) {
    out = fail("LibRaw 输出的像素数据不完整");
  } else if (raw.channels == 1 || raw.channels == 3) {
    Image image = Image::make(raw.width, raw.height, raw.channels);
    std::memcpy(image.data.data(), raw.data, n);
    out = std::move(image);
  }
  tfd_raw_free(&raw);
  return out;
}

// The full LibRaw decode, at half size whenever half the RAW long side
// still reaches the target.
Result<Image> develop_raw(std::span<const uint8_t> bytes, uint32_t raw_long_side, uint32_t target) {
  RawImage raw;
  // With a RAW long side of 6000, a target of 3000 is developed at half size and a target of 3001
  // at full size.
  const int half = target != kFullSize && raw_long_side / 2 >= target;
  int32_t rc = tfd_raw_decode(bytes.data(), bytes.size(), half, &raw);
  if (rc != 0) return fail(std::string("LibRaw 解不了这个 RAW 文件：") + tfd_raw_strerror(rc));
  return take_raw_bitmap(raw);
}

// Returns 0 when LibRaw does not recognise the bytes; the 0 inside max also turns negative
// dimensions into that answer.
uint32_t raw_long_side(std::span<const uint8_t> bytes) {
  RawInfo info{};
  if (tfd_raw_info(bytes.data(), bytes.size(), &info) != 0) return 0;
  return static_cast<uint32_t>(std::max({info.width, info.height, 0}));
}

// TIFF is not listed, because many RAW formats begin with a TIFF header; such files go through the
// LibRaw probe first.
bool is_plain_image(std::span<const uint8_t> b) {
  auto at = [&](size_t i, std::string_view m) {
    return b.size() >= i + m.size() && std::memcmp(b.data() + i, m.data(), m.size()) == 0;
  };
  return at(0, "\xFF\xD8\xFF") || at(0, "\x89PNG") || (at(0, "RIFF") && at(8, "WEBP"));
}

}  // namespace

Result<LoadedImage> load_photo_image(const std::string& path, uint32_t target) {
  Result<MappedFile> file = MappedFile::open(path);
  if (!file) return std::move(file).take_error();
  std::span<const uint8_t> bytes = file->bytes();
  if (!is_plain_image(bytes)) {
    // Only a file that LibRaw does not recognise falls through to decode_image; a recognised RAW
    // that fails to develop returns its error.
    if (uint32_t r = raw_long_side(bytes); r > 0) {
      Result<Image> image = develop_raw(bytes, r, target);
      if (!image) return std::move(image).take_error();
      return LoadedImage{std::move(image).value(), std::nullopt};
    }
  }
  Result<Image> image = decode_image(bytes);
  if (!image) return std::move(image).take_error();
  return LoadedImage{std::move(image).value(), std::nullopt};
}

}  // namespace tarnfeld
