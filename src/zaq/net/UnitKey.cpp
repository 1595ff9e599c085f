// SPDX-License-Identifier: Apache-2.0
#include "zaq/net/UnitKey.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"

namespace zaq::net {
namespace {

// Creates, stores and reads back the shared unit key. MakeKeyFile draws a key with Generate,
// renders it with FileText and writes it to a file that must not exist yet. ReadKeyFile goes the
// other way: KeyFileMode judges the permissions, then the text goes to KeyFromText, which also
// accepts a key line alone. The caller's key is assigned as the last step of success, so a refusal
// leaves it as it was.
const std::string kKeyTag = "zaq-unit-key-";
// Built from kKeyTag, so it must stay below it. The shared start lets KeyFromText tell a key line
// of another format from a line that is no key at all.
const std::string kKeyLine = kKeyTag + "1 ";
const std::string kComment =
    "# zaq unit key: whoever holds this file can maintain the unit. Keep it private.\n";
// A key file is two short lines; anything much longer is not one.
constexpr std::size_t kMaxKeyText = 4096;

Result Refuse(std::string& error, std::string why, Result code) {
  error = std::move(why);
  return code;
}

void StartSodium() {
  // sodium_init gives 0 on the first start and 1 when it already ran, so repeated calls pass and
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "unit.key" gives ".", "/unit.key" gives "/" and "/etc/unit.key" gives "/etc".
std::string FolderOf(const std::string& path) {
  const std::size_t sep = path.find_last_of('/');
  if (sep == std::string::npos) return ".";
  return sep == 0 ? "/" : path.substr(0, sep);
}

}  // namespace

UnitKey::~UnitKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

UnitKey UnitKey::Generate() {
  StartSodium();
  UnitKey key;
  // All zero stands for "no key", and KeyFromText refuses it, so such a draw is repeated.
  do {
    randombytes_buf(key.bytes_.data(), key.bytes_.size());
  } while (key.Empty());
  return key;
}

bool UnitKey::Empty() const { return sodium_is_zero(bytes_.data(), bytes_.size()) == 1; }

std::string UnitKey::FileText() const {
  static const char kHex[] = "0123456789abcdef";
  std::string text = kComment + kKeyLine;
  for (const std::uint8_t b : bytes_) {
    // The high digit comes first: 0xA7 is written as "a7", the order KeyFromText reads.
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text + "\n";
}

Result KeyFromText(const std::string& text, UnitKey& key, std::string& error) {
  if (text.size() > kMaxKeyText)
    return Refuse(error, "a key file holds two short lines, not " + std::to_string(text.size()) + " bytes", ZAQ_E_FORMAT);
  UnitKey found;
  bool haveKey = false;
  std::size_t start = 0;
  // With no final newline, end becomes the text's size and start passes it, which ends the loop.
  // After a final newline one empty line follows and is skipped.
  for (int lineNo = 1; start <= text.size(); ++lineNo) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, kKeyTag.size(), kKeyTag) != 0)
      return Refuse(error, "line " + std::to_string(lineNo) + " is neither a comment nor a key line", ZAQ_E_FORMAT);
    if (line.compare(0, kKeyLine.size(), kKeyLine) != 0)
      return Refuse(error, "the key line is of another key format (this build reads " + kKeyLine.substr(0, kKeyLine.size() - 1) +
                     ")", ZAQ_E_FORMAT);
    if (haveKey) return Refuse(error, "the key file holds two key lines", ZAQ_E_FORMAT);
    const std::string digits = line.substr(kKeyLine.size());
    // Checked before the digits are indexed: 32 bytes need exactly 64 characters, so a trailing
    // blank makes 65 and is refused.
    if (digits.size() != 2 * UnitKey::kSize)
      return Refuse(error, "the key is not " + std::to_string(2 * UnitKey::kSize) + " hexadecimal digits", ZAQ_E_FORMAT);
    for (std::size_t i = 0; i < UnitKey::kSize; ++i) {
      const int high = HexDigit(digits[2 * i]), low = HexDigit(digits[2 * i + 1]);
      if (high < 0 || low < 0)
        return Refuse(error, "the key is not " + std::to_string(2 * UnitKey::kSize) + " hexadecimal digits", ZAQ_E_FORMAT);
      found.Bytes()[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    haveKey = true;
  }
  if (!haveKey) return Refuse(error, "not a unit key file (no key line)", ZAQ_E_FORMAT);
  if (found.Empty()) return Refuse(error, "the key is all zero", ZAQ_E_FORMAT);
  key = found;
  error.clear();
  return kOk;
}

Result KeyFileMode(const std::string& path, std::string& error) {
  struct stat st{};
  // A file that cannot be looked at is left to the read to report.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return kOk;
  const unsigned mode = st.st_mode & 07777;
  // Access by others is reported before access by the group. Mode 0644 gives "readable by others";
  // 0620 has no bits for others, so the group's bits are shifted down to 2 and give "writable by
  // its group".
  const char* who = (mode & 007) != 0 ? "others" : "its group";
  const unsigned bits = (mode & 007) != 0 ? mode & 007 : (mode & 070) >> 3;
  const char* how = (bits & 4) != 0 ? "readable" : (bits & 2) != 0 ? "writable" : "open";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return Refuse(error, path + " is " + how + " by " + who + " (mode " + octal + "): chmod 600 " + path,
                ZAQ_E_NET_KEY_OPEN);
}

Result ReadKeyFile(const std::string& path, UnitKey& key, std::string& error) {
  // The mode is judged first, so a file open to others is refused unread.
  if (const Result r = KeyFileMode(path, error); r != kOk) return r;
  std::string text;
  if (const Result r = Tools().FileTools->FullFileReadText(path, text); r != kOk) {
    error = "cannot read the key file " + path + ": " + DescribeCode(r);
    return r;
  }
  const Result r = KeyFromText(text, key, error);
  // Wiped before the result is looked at, so the text is cleared after a refusal too.
  sodium_memzero(text.data(), text.size());
  if (r != kOk) error = path + ": " + error;
  return r;
}

Result MakeKeyFile(const std::string& path, UnitKey& key, std::string& error) {
  int fd;
  do {
    // O_EXCL makes the check for an existing file and the creation one step, so two runs cannot
    // both make the file. The mode is given at creation, which leaves no moment when others could
    // open it.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST)
      return Refuse(error, "the key file " + path + " exists already; a key file is never replaced", ZAQ_E_FILE_EXISTS);
    const Result r = (errno == ENOENT || errno == ENOTDIR) ? ZAQ_E_PC_NOT_FOUND : ZAQ_E_PC_IO;
    return Refuse(error, "cannot create the key file " + path + ": " + DescribeCode(r), r);
  }
  const UnitKey made = UnitKey::Generate();
  std::string text = made.FileText();
  std::size_t done = 0;
  // write may take only part of the text, so the rest is offered again. An interrupted call is
  // repeated; any other failure ends the loop with done short of the size.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  sodium_memzero(text.data(), text.size());
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // close stands first in the condition so that it also runs when the write failed. The partial
  // file is then removed, or the next attempt would be refused because the file exists.
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return Refuse(error, "cannot write the key file " + path + ": " + DescribeCode(ZAQ_E_PC_IO), ZAQ_E_PC_IO);
  }
  // The new name must survive a crash as the key's bytes do.
  if (const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  key = made;
  error.clear();
  return kOk;
}

}  // namespace zaq::net
