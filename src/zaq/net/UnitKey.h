// SPDX-License-Identifier: Apache-2.0
// The unit key: the 32-byte secret that a unit server and its clients share.
// Whoever holds it can maintain the unit; nobody else gets past the
// handshake. It lives in a key file (docs/FORMATS.md, "Key file"), made once
// with MakeKeyFile and handed to the server and to every client.
//
// The key never appears in a log, a message or an error text; a UnitKey
// wipes its bytes when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zaq/services/Types.h"

namespace zaq::net {

class UnitKey {
 public:
  static constexpr std::size_t kSize = 32;

  UnitKey() = default;
  UnitKey(const UnitKey& other) = default;
  UnitKey& operator=(const UnitKey& other) = default;
  ~UnitKey();

  // A fresh key from the system's random source.
  static UnitKey Generate();

  bool Empty() const;  // all zero: no key was set
  const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }
  std::array<std::uint8_t, kSize>& Bytes() { return bytes_; }

  // The key file's text: its comment and its key line.
  std::string FileText() const;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// Writes a new key to `path` (readable by its owner only). An existing file
// is never replaced: a lost key locks every client out of the unit.
// 0, or ZAQ_E_FILE_EXISTS / ZAQ_E_PC_NOT_FOUND / ZAQ_E_PC_IO with `error`.
Result MakeKeyFile(const std::string& path, UnitKey& key, std::string& error);

// Reads a key file. 0, or ZAQ_E_NET_KEY_OPEN for a file its group or
// others may read or write (as ssh refuses such a private key: the key is
// no secret any more), the file tools' ZAQ_E_PC_* code, or ZAQ_E_FORMAT for
// a file that is not a key file, each with `error` (which never quotes the
// file's bytes).
Result ReadKeyFile(const std::string& path, UnitKey& key, std::string& error);

// 0 for a key file only its owner may open, else ZAQ_E_NET_KEY_OPEN with
// `error` naming the file, its mode and the chmod that mends it
// ("unit.key is readable by others (mode 0644): chmod 600 unit.key").
Result KeyFileMode(const std::string& path, std::string& error);

// The key from a key file's text, or from its key line alone (as an
// environment variable holds it).
Result KeyFromText(const std::string& text, UnitKey& key, std::string& error);

}  // namespace zaq::net
