#include "foundation/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace korvel {

namespace {

std::string failure(std::string_view step, const std::filesystem::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path directory = file.parent_path();
  if (directory.empty() || !file.has_filename()) return std::unexpected("no file name in " + file.string());
  std::error_code made;
  std::filesystem::create_directories(directory, made);
  if (made) return std::unexpected(failure("cannot make", directory, made.value()));

  std::filesystem::path temporary = file;
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(failure("cannot create", temporary, errno));
  // The bytes reach the disk before the name does: a rename committed ahead
  // of the data would leave an empty file after a power loss.
  const bool written = write_all(fd, bytes) && sync_fd(fd);
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return std::unexpected(failure("cannot write", temporary, written ? EIO : write_error));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(failure("cannot rename onto", file, error));
  }
  // The rename lives in the folder; a file system that cannot sync folders
  // says EINVAL, and there the rename is as durable as it gets.
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = sync_fd(dir) || errno == EINVAL;
    ::close(dir);
    if (!synced) return std::unexpected(failure("cannot sync", directory, errno));
  }
  return {};
}

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& file) {
  // Non-blocking open: a pipe in the file's place fails instead of hanging.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(failure("cannot open", file, errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(file.string() + " is no regular file");
  }
  std::string bytes;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(failure("cannot read", file, error));
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace korvel
