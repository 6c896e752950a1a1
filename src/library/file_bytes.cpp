#include "library/file_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/oserror.h"

namespace tarnfeld {
namespace {

// Read from the signal handler: initial-exec TLS needs no allocation there.
__attribute__((tls_model("initial-exec"))) thread_local int bus_guard_depth = 0;
struct sigaction previous_bus_action;
uintptr_t page_size = 4096;

void restore_previous_and_retry() {
  sigaction(SIGBUS, &previous_bus_action, nullptr);
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
  if (bus_guard_depth > 0 && info != nullptr && info->si_addr != nullptr) {
    auto page = reinterpret_cast<uintptr_t>(info->si_addr) & ~(page_size - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), page_size, PROT_READ,
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros != MAP_FAILED) return;  // the faulting read runs again and sees zeros
  }
  if ((previous_bus_action.sa_flags & SA_SIGINFO) && previous_bus_action.sa_sigaction != nullptr) {
    previous_bus_action.sa_sigaction(sig, info, context);
    return;
  }
  if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(sig);
    return;
  }
  // Unguarded: put the default action back; the fault repeats and ends the
  // program as it would have without us.
  restore_previous_and_retry();
}

void install_bus_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    long ps = sysconf(_SC_PAGESIZE);
    if (ps > 0) page_size = static_cast<uintptr_t>(ps);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

std::string errno_text(int err) { return os_error_words(err); }

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  FileReader reader;
  // Non-blocking: opening a FIFO planted under a photo's or a sidecar's name
  // would otherwise wait for a writer forever. Regular files ignore the flag.
  reader.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (reader.fd_ < 0) return fail(errno_text(errno));
  struct stat st {};
  if (fstat(reader.fd_, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(errno_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  reader.size_ = static_cast<uint64_t>(st.st_size);
  return reader;
}

std::string FileReader::read(uint64_t offset, size_t length) const {
  std::string out;
  if (fd_ < 0 || length == 0) return out;
  // Callers ask for large chunks (a 1 MiB step, a 16 MiB window); the buffer
  // is only as large as what the file holds there now, so reading a small
  // file costs no zero-filled megabytes.
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
    length = static_cast<size_t>(std::min<uint64_t>(length, size > offset ? size - offset : 0));
    if (length == 0) return out;
  }
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, a shrunk file, or a read error: keep what came
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t length) {
  auto reader = FileReader::open(path);
  if (!reader) return std::move(reader).take_error();
  uint64_t wanted = std::min<uint64_t>(length, reader->size());
  return reader->read(0, static_cast<size_t>(wanted));
}

BusErrorGuard::BusErrorGuard() {
  install_bus_handler();
  ++bus_guard_depth;
}

BusErrorGuard::~BusErrorGuard() { --bus_guard_depth; }

MappedFile::~MappedFile() {
  if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  // Make sure the guard's handler is in place before any page is touched.
  install_bus_handler();
  auto reader = FileReader::open(path);
  if (!reader) return std::move(reader).take_error();
  MappedFile mapped;
  if (reader->size() == 0) return mapped;
  void* p = mmap(nullptr, reader->size(), PROT_READ, MAP_PRIVATE, reader->fd(), 0);
  if (p == MAP_FAILED) return fail(errno_text(errno));
  mapped.data_ = static_cast<const uint8_t*>(p);
  mapped.size_ = reader->size();
  return mapped;
}

Result<std::optional<std::string>> read_whole_file(const std::string& path) {
  // Only a regular file is read, and the open never waits (a FIFO named like
  // a sidecar); reading a device or a FIFO could block or never end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_os_error());
  }
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string(kNotARegularFile));
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

std::optional<std::string> read_file_if_readable(const std::string& path) {
  Result<std::optional<std::string>> bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error());
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace tarnfeld
