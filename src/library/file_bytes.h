// Reading photo files that may shrink or vanish while they are read: a card
// pulled out, a file truncated by another program. Reads are bounded by the
// file's size at the time of each read, and memory maps are guarded so that a
// page beyond the end of a shrunk file reads as zeros instead of raising
// SIGBUS and ending the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarnfeld {

// A read-only file descriptor with bounded positional reads.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens a file for reading (symbolic links followed); fails with the
  // operating system's reason.
  static Result<FileReader> open(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  // The size when the file was opened.
  uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset`; fewer at the end of the file or when
  // the file shrank. An empty text when nothing could be read.
  std::string read(uint64_t offset, size_t length) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// What reading a FIFO, a socket or a device where a file was expected fails
// with.
inline constexpr const char* kNotARegularFile = "不是普通文件";

// The whole file; none when it does not exist; kNotARegularFile for a FIFO,
// socket or device (links followed), never waiting on a FIFO; else the
// operating system's error text ("没有权限 (os error 13)").
Result<std::optional<std::string>> read_whole_file(const std::string& path);
// The whole file, or none when it cannot be read for any reason.
std::optional<std::string> read_file_if_readable(const std::string& path);

// Writes all of `bytes`, going on after partial and interrupted writes;
// fails with the operating system's error text.
Status write_all(int fd, std::string_view bytes);

// The first `length` bytes of a file (fewer when it is shorter), or the
// operating system's reason why it could not be opened.
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t length);

// While an object of this type lives on a thread, a SIGBUS raised on that
// thread by a read of a file mapping (a file that shrank under its map) is
// answered by mapping a page of zeros over the faulting address, so the read
// completes and sees zeros. Faults on threads without a guard keep their
// default behaviour. Guards nest.
class BusErrorGuard {
 public:
  BusErrorGuard();
  ~BusErrorGuard();
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;
};

// A whole file mapped read-only. Reading `bytes()` is safe only while a
// BusErrorGuard lives on the reading thread; `MappedFile` itself holds none,
// because the bytes are often read on other threads than the one that mapped.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  static Result<MappedFile> open(const std::filesystem::path& path);

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarnfeld
