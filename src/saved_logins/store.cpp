#include "saved_logins/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace korvel::saved_logins {

namespace {

// The code points with the Unicode White_Space property, UTF-8 encoded. The
// set is fixed by the standard and small, so it is listed rather than looked
// up in a character database.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",  // U+0085 U+00A0 U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000 to U+200A
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",  // U+2028 U+2029
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",                  // U+202F U+205F U+3000
};

// Every encoding above begins with a lead byte, never a continuation byte, so
// matching one at either end of the text can never split a character.
std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view ws : white_space) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
    }
  }
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view ws : white_space) {
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

constexpr size_t max_address_bytes = 254;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // False when closing reports an error: for a written file that may mean the
  // data never reached it.
  bool close() {
    if (fd_ < 0) return true;
    int result = ::close(std::exchange(fd_, -1));
    return result == 0;
  }

 private:
  int fd_;
};

// fsync, retried when a signal interrupts it.
bool sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A file system that cannot sync a directory at all says EINVAL; there the
// rename is as durable as it gets, which is no failure of this write.
bool sync_directory(const std::filesystem::path& directory) {
  Fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  bool synced = sync_fd(fd.get()) || errno == EINVAL;
  return fd.close() && synced;
}

// The temporary files "<stem>.<pid>.tmp" that a client killed half-way
// through a write left behind. Only those of processes that are gone are
// removed: a live one may be writing its own right now. Best effort; a file
// that cannot be removed is simply left for next time.
void remove_stale_temporaries(const std::filesystem::path& file) {
  const std::string prefix = file.stem().string() + ".";
  const pid_t self = ::getpid();
  // Iterated with error codes throughout: an exception here would end the
  // job abnormally and break the store.
  std::error_code error;
  for (std::filesystem::directory_iterator it(file.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string_view digits = std::string_view(name).substr(prefix.size());
    digits.remove_suffix(4);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid == self || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

StoreResult<std::string> normalized_email(std::string_view typed) {
  std::string address(trim_white_space(typed));
  for (char& c : address) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (address.size() > max_address_bytes) return std::unexpected(invalid_email_message);
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte <= 0x20 || byte == 0x7F) return std::unexpected(invalid_email_message);
  }
  size_t at = address.find('@');
  if (at == std::string::npos || at == 0) return std::unexpected(invalid_email_message);
  std::string_view domain = std::string_view(address).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos)
    return std::unexpected(invalid_email_message);
  return address;
}

namespace {

// The file's identity and its last change, as far as the kernel tells them.
AccountsCache::Seen seen_of(const struct stat& info) {
  return {.device = info.st_dev,
          .inode = info.st_ino,
          .size = info.st_size,
          .modified_s = info.st_mtim.tv_sec,
          .modified_ns = info.st_mtim.tv_nsec,
          .changed_s = info.st_ctim.tv_sec,
          .changed_ns = info.st_ctim.tv_nsec};
}

// read_accounts, also telling what the file it read looked like; `seen` is
// left empty where there was no file.
StoreResult<Accounts> read_accounts_seen(const std::filesystem::path& file,
                                         std::optional<AccountsCache::Seen>& seen) {
  seen.reset();
  // Non-blocking open, so that something other than a file in its place (a
  // pipe nobody writes to) fails instead of holding the store lock forever.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return Accounts{};
    return std::unexpected(store_unavailable_message);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(store_unavailable_message);
  seen = seen_of(info);

  std::string bytes;
  std::array<char, 4096> buffer;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(store_unavailable_message);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }

  // The JSON reader would skip a byte order mark, which is no JSON white space.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::unexpected(store_unavailable_message);
  nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::unexpected(store_unavailable_message);
  Accounts accounts;
  accounts.reserve(parsed.size());
  for (nlohmann::json& element : parsed) {
    if (!element.is_string()) return std::unexpected(store_unavailable_message);
    accounts.push_back(std::move(element.get_ref<std::string&>()));
  }
  return accounts;
}

}  // namespace

StoreResult<Accounts> read_accounts(const std::filesystem::path& file) {
  std::optional<AccountsCache::Seen> seen;
  return read_accounts_seen(file, seen);
}

StoreResult<Accounts> AccountsCache::read(const std::filesystem::path& file) {
  if (known_ && known_->file == file) {
    // A stat is a fraction of reading and parsing the file. Every write of
    // this client replaces the file (a new inode) and forgets what was known
    // before it starts, and a write of anyone else changes the inode, size or
    // change time, so an unchanged answer means the list read last time.
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && seen_of(info) == known_->seen)
      return known_->accounts;
  }
  known_.reset();
  std::optional<Seen> seen;
  auto accounts = read_accounts_seen(file, seen);
  if (accounts && seen) known_ = Known{.file = file, .seen = *seen, .accounts = *accounts};
  return accounts;
}

StoreResult<void> AccountsCache::write(const std::filesystem::path& file, const Accounts& accounts) {
  // Forgotten before the write starts: whatever becomes of it (a failure
  // before or after the rename), the next read asks the file itself.
  known_.reset();
  return write_accounts(file, accounts);
}

StoreResult<void> write_accounts(const std::filesystem::path& file, const Accounts& accounts) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty() || !file.has_filename()) return std::unexpected(store_unavailable_message);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(store_unavailable_message);

  std::filesystem::path temporary = file;
  temporary.replace_extension(std::to_string(::getpid()) + ".tmp");
  remove_stale_temporaries(file);

  // The compact form. Addresses that are not UTF-8 cannot be written as JSON.
  std::string bytes;
  try {
    bytes = nlohmann::json(accounts).dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(store_unavailable_message);
  }

  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(store_unavailable_message);
  // The bytes reach the disk before the name does: a rename that the file
  // system commits ahead of the data would leave an empty or partial list
  // after a power loss.
  if (!write_all(fd.get(), bytes) || !sync_fd(fd.get()) || !fd.close()) {
    // Half a list must not be left lying beside the real one.
    ::unlink(temporary.c_str());
    return std::unexpected(store_unavailable_message);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(store_unavailable_message);
  }
  // The rename itself lives in the directory. Until the directory is on disk
  // the old list may come back after a power loss, so a failure here is
  // reported even though the new list is already in place.
  if (!sync_directory(directory)) return std::unexpected(store_unavailable_message);
  return {};
}

}  // namespace korvel::saved_logins
