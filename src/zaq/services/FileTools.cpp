// SPDX-License-Identifier: Apache-2.0
// The PC file helpers of FileToolsObject: whole-file reads, atomic writes
// (temporary file, fsync, rename, fsync of the folder, at once or with the
// other writes of a FolderSyncBatch), path splitting and
// folders. PC paths are POSIX here; the path helpers also split at '\' for
// the unit-table paths. See docs/FORMATS.md ("PC file writes").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq {
namespace {

// The largest file FullFileRead* hands over.
constexpr std::size_t kMaxReadBytes = 256u * 1024u * 1024u;
// The temporary file keeps at most this much of the target's name, so that
// the name with its suffix stays within NAME_MAX.
constexpr std::size_t kMaxTempStem = 200;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng(std::random_device{}() ^
                                   static_cast<std::uint64_t>(
                                       std::chrono::steady_clock::now().time_since_epoch().count()));
  static const char kHex[] = "0123456789abcdef";
  std::string s = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-";
  std::uint64_t r = rng();
  for (int i = 0; i < 8; ++i, r >>= 4) s += kHex[r & 0xF];
  return s;
}

// The folder that holds `path`, for the POSIX calls ("." when there is none).
std::string FolderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

// The batch of this thread's writes whose folders are synced together.
thread_local FolderSyncBatch* activeBatch = nullptr;

// File systems that cannot sync a folder (EINVAL) have nothing more to
// offer; other failures are reported.
Result SyncFolderAt(const std::string& folder) {
  const int dir = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ZAQ_E_PC_IO;
  Fd dir_fd(dir);
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return ZAQ_E_PC_IO;
  return kOk;
}

Result SaveBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::size_t sep = path.find_last_of('/');
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") return ZAQ_E_PC_IO;
  const std::string folder = FolderOf(path);

  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0)
    return (errno == ENOENT || errno == ENOTDIR) ? ZAQ_E_PC_NOT_FOUND : ZAQ_E_PC_IO;
  if (!S_ISDIR(st.st_mode)) return ZAQ_E_PC_NOT_FOUND;

  const std::string stem = (sep == std::string::npos ? std::string() : path.substr(0, sep + 1)) +
                           name.substr(0, kMaxTempStem);
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = stem + UniqueSuffix();
    raw = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (raw < 0 && errno != EEXIST) return ZAQ_E_PC_IO;
  }
  if (raw < 0) return ZAQ_E_PC_IO;
  Fd fd(raw);

  // The replacement keeps the permissions of the file it replaces.
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)::fchmod(fd.get(), old.st_mode & 07777);

  const bool written = WriteAll(fd.get(), data, size) && ::fsync(fd.get()) == 0;
  const bool closed = fd.Close();
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return ZAQ_E_PC_IO;
  }

  // Make the rename itself durable, now or with the batch's others.
  if (activeBatch != nullptr) {
    activeBatch->Add(folder);
    return kOk;
  }
  return SyncFolderAt(folder);
}

// Reads the whole file into `out` (a TB or a std::string); `out` is touched
// only on success.
template <typename Buffer>
Result ReadAll(const std::string& path, Buffer& out) {
  if (path.empty()) return ZAQ_E_PC_NOT_FOUND;
  const int raw = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return (errno == ENOENT || errno == ENOTDIR) ? ZAQ_E_PC_NOT_FOUND : ZAQ_E_PC_IO;
  Fd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return ZAQ_E_PC_IO;
  if (S_ISDIR(st.st_mode)) return ZAQ_E_PC_IO;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxReadBytes) return ZAQ_E_PC_TOO_LARGE;

  Buffer buf;
  constexpr std::size_t kChunk = 64 * 1024;
  // Room for the whole file and the read that finds its end.
  if (S_ISREG(st.st_mode)) buf.reserve(static_cast<std::size_t>(st.st_size) + kChunk);
  for (;;) {
    const std::size_t had = buf.size();
    // Never more than one chunk past the limit, whatever the file does.
    if (had > kMaxReadBytes) return ZAQ_E_PC_TOO_LARGE;
    buf.resize(had + kChunk);
    const ssize_t n = ::read(fd.get(), &buf[had], kChunk);
    if (n < 0) {
      if (errno == EINTR) {
        buf.resize(had);
        continue;
      }
      return ZAQ_E_PC_IO;
    }
    buf.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  if (buf.size() > kMaxReadBytes) return ZAQ_E_PC_TOO_LARGE;
  out = std::move(buf);
  return kOk;
}

}  // namespace

Result FileToolsObject::FileSaveBin(const std::string& path, const TB& data) const {
  return SaveBytes(path, data.data(), data.size());
}

Result FileToolsObject::FileSaveTxt(const std::string& path, const std::string& text) const {
  return SaveBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Result FileToolsObject::FullFileReadBin(const std::string& path, TB& data) const { return ReadAll(path, data); }

Result FileToolsObject::FullFileReadText(const std::string& path, std::string& text) const {
  return ReadAll(path, text);
}

std::string FileToolsObject::ExtractFileName(const std::string& path) const {
  const std::size_t sep = LastSeparator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Only the last dot of the name counts; a dot that starts the name (".profile")
// is part of the name, not an extension.
std::string FileToolsObject::ExtractFileNameWithoutExt(const std::string& path) const {
  const std::string name = ExtractFileName(path);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The folder part without its trailing separators; a folder part made of
// separators alone (the root, "/x") stays one separator.
std::string FileToolsObject::ExtractDir(const std::string& path) const {
  const std::size_t sep = LastSeparator(path);
  if (sep == std::string::npos) return "";
  std::size_t end = sep;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0) return path.substr(0, 1);
  return path.substr(0, end);
}

bool FileToolsObject::DirExists(const std::string& path) const {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool FileToolsObject::FileExists(const std::string& path) const {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result FileToolsObject::FileDelete(const std::string& path) const {
  if (path.empty()) return kOk;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ZAQ_E_PC_IO;
  return kOk;
}

Result FileToolsObject::MakeDir(const std::string& path) const {
  if (path.empty()) return ZAQ_E_PC_NOT_FOUND;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (std::filesystem::is_directory(path, ec)) return kOk;
  return ZAQ_E_PC_IO;
}

Result FileToolsObject::SyncFolder(const std::string& path) const {
  if (path.empty()) return ZAQ_E_PC_NOT_FOUND;
  return SyncFolderAt(path);
}

FolderSyncBatch::FolderSyncBatch() : outer_(activeBatch) { activeBatch = this; }

FolderSyncBatch::~FolderSyncBatch() {
  (void)Sync();
  activeBatch = outer_;
}

void FolderSyncBatch::Add(const std::string& folder) {
  if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
}

Result FolderSyncBatch::Sync() {
  Result result = kOk;
  for (const std::string& folder : folders_)
    if (const Result r = SyncFolderAt(folder); r != kOk && result == kOk) result = r;
  folders_.clear();
  return result;
}

}  // namespace zaq
