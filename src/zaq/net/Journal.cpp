// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/Journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "zaq/services/LittleEndian.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::net {
namespace {

// Keeps a file of write requests tied to one exact image by the digest in its header. Open takes
// the lock, Records reads back what applies to the given image bytes, Reset starts the file anew
// after a save, and Append adds one synced record at `size_`. A journal needs its header before
// records mean anything, so Reset comes before the first Append to a new file. Damage is found by
// a CRC on the header and on each record.
constexpr std::uint8_t kMagic[8] = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x1A};
constexpr std::uint16_t kJournalVersion = 1;
constexpr std::size_t kDigestSize = 32;
// 8 + 2 + 32 + 4 = 46 bytes: magic at 0, version at 8, digest at 10, and at 42 the CRC of the 42
// bytes before it.
constexpr std::size_t kHeaderSize = 8 + 2 + kDigestSize + 4;
// A journal is emptied at every save; one this large was not written by us.
constexpr std::uint64_t kMaxJournal = 256u * 1024u * 1024u;

// Low byte first: 05 01 00 00 gives 5 + 256 = 261. The caller must have checked that four bytes
// are there.
std::uint32_t Get32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
         static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

void Digest(const TB& image, std::uint8_t* out) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_generichash(out, kDigestSize, image.data(), image.size(), nullptr, 0);
}

TB Header(const TB& image) {
  TB header(std::begin(kMagic), std::end(kMagic));
  Put16(header, kJournalVersion);
  // Magic and version fill 10 bytes; the room for the digest has to exist before Digest writes
  // into it.
  header.resize(10 + kDigestSize);
  Digest(image, header.data() + 10);
  Put32(header, Crc32(header.data(), header.size()));
  return header;
}

// pread or pwrite of every byte, at `at`.
template <typename Io, typename Byte>
bool Whole(Io io, int fd, Byte* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = io(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0, as pread gives at the end of the file, counts as failure; going on would loop
    // forever. A size of 0 succeeds without a call.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}
bool WriteAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  return Whole(::pwrite, fd, data, size, at);
}
bool ReadAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t at) {
  return Whole(::pread, fd, data, size, at);
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the result can always be opened as a
// folder.
std::string FolderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : path.substr(0, sep);
}

}  // namespace

Journal::~Journal() { Close(); }

void Journal::Close() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

Result Journal::Open(const std::string& path, bool serve, std::string& error) {
  // An flock belongs to the opened file, so a second open of the same journal would be refused by
  // the lock this object still holds.
  Close();
  path_ = path;
  size_ = 0;
  int fd;
  do {
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
    // O_NOFOLLOW refuses a symbolic link in the journal's place.
    fd = serve ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666)
               : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  // `fd_` stays -1 and `size_` 0, which Records takes as an empty journal.
  if (fd < 0 && !serve && errno == ENOENT) return kOk;
  if (fd < 0) {
    error = "cannot open the journal " + path + ": " + std::strerror(errno);
    return ZAQ_E_PC_IO;
  }
  // Readers share the lock with each other but not with a server. LOCK_NB makes a held lock an
  // error at once instead of a wait.
  if (::flock(fd, (serve ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    error = "a unit server serves this image (its journal " + path + " is locked)";
    return ZAQ_E_NET_SERVE;
  }
  // The size is taken after the lock, when no other server can still be appending.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the journal " + path + " is not a regular file";
    return ZAQ_E_PC_IO;
  }
  // A journal just created must still be there after a crash.
  if (serve)
    if (const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

// Damage to the header or a record is not an error: it gives kOk, the records before it, and a
// `note`. Errors are left for a file that is too large, unreadable or of another version.
Result Journal::Records(const TB& image, std::vector<wire::Request>& records, std::string& note, std::string& error) {
  records.clear();
  note.clear();
  if (size_ > kMaxJournal) {
    error = "the journal " + path_ + " holds " + std::to_string(size_) + " bytes: not a journal of this server";
    return ZAQ_E_PC_TOO_LARGE;
  }
  if (fd_ < 0) return kOk;
  TB bytes(static_cast<std::size_t>(size_));
  if (!ReadAt(fd_, bytes.data(), bytes.size(), 0)) {
    error = "cannot read the journal " + path_;
    return ZAQ_E_PC_IO;
  }
  const bool ours = bytes.size() >= 10 && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
  // The version is judged before the CRC, so that a format with another header layout is reported
  // as such and not as a save cut short. A file without the magic takes the current version here
  // and is caught by the next test.
  const std::uint16_t version = ours ? static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8) : kJournalVersion;
  if (version != kJournalVersion) {
    error = "journal format version " + std::to_string(version) + " is not supported (this build reads version " +
            std::to_string(kJournalVersion) + ")";
    return ZAQ_E_FORMAT;
  }
  if (!ours || bytes.size() < kHeaderSize ||
      Get32(bytes.data() + 10 + kDigestSize) != Crc32(bytes.data(), 10 + kDigestSize)) {
    // Empty, or a reset cut short: the image holds every write.
    if (!bytes.empty()) note = "the journal has no complete header (a save was cut short); nothing to replay";
    return kOk;
  }
  std::uint8_t digest[kDigestSize];
  Digest(image, digest);
  // Another digest means the image was saved after these records were written; replaying them
  // would apply them twice.
  if (std::memcmp(digest, bytes.data() + 10, kDigestSize) != 0) {
    if (bytes.size() > kHeaderSize) note = "the journal was written before the image's last save; its writes are in the image";
    return kOk;
  }
  std::size_t at = kHeaderSize;
  while (at < bytes.size()) {
    const std::size_t left = bytes.size() - at;
    const std::uint32_t length = left >= 4 ? Get32(bytes.data() + at) : 0;
    wire::Request request;
    std::string why;
    // The order of the tests matters: the CRC is read only once `left` is known to cover it. For a
    // payload of 20 bytes it sits at offset 24, covers those 24 bytes, and the record takes 28.
    const bool whole = left >= 4 && length >= 1 && length <= wire::kMaxFrame && left >= 8 + std::size_t{length} &&
                       Get32(bytes.data() + at + 4 + length) == Crc32(bytes.data() + at, 4 + std::size_t{length});
    if (!whole || !wire::DecodeRequest(TB(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length)),
                                       request, why) ||
        !wire::IsWrite(request.kind)) {
      note = "the journal's last " + std::to_string(left) + " bytes are not a whole record (a write cut short); " +
             "they are left out";
      // Nothing after a bad record is read, as its length cannot be relied on to find the next
      // one.
      break;
    }
    records.push_back(std::move(request));
    at += 8 + length;
  }
  return kOk;
}

// Call this only after the image is safely saved. A crash between the truncation and the sync
// leaves an empty or partial header, which Records reads as nothing to replay.
Result Journal::Reset(const TB& image, std::string& error) {
  const TB header = Header(image);
  if (::ftruncate(fd_, 0) != 0 || !WriteAt(fd_, header.data(), header.size(), 0) || ::fsync(fd_) != 0) {
    error = "cannot reset the journal " + path_ + ": " + std::strerror(errno);
    return ZAQ_E_PC_IO;
  }
  size_ = header.size();
  return kOk;
}

// Pass only requests that wire::IsWrite accepts; Records stops at any other kind. The write may be
// acknowledged once this returns kOk, since the record is then synced.
Result Journal::Append(const wire::Request& request, std::string& error) {
  const TB payload = wire::EncodeRequest(request);
  TB record;
  Put32(record, static_cast<std::uint32_t>(payload.size()));
  record.insert(record.end(), payload.begin(), payload.end());
  Put32(record, Crc32(record.data(), record.size()));
  if (!WriteAt(fd_, record.data(), record.size(), size_) || ::fdatasync(fd_) != 0) {
    // The message is built before the truncation, which could change errno.
    error = "cannot append to the journal " + path_ + ": " + std::strerror(errno);
    // What did reach the file must not be replayed: the write is refused.
    (void)::ftruncate(fd_, static_cast<off_t>(size_));
    return ZAQ_E_PC_IO;
  }
  // `size_` moves only after the sync, so it marks the end of the last accepted record.
  size_ += record.size();
  return kOk;
}

}  // namespace zaq::net
