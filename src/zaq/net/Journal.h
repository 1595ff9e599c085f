// SPDX-License-Identifier: Apache-2.0
// The journal of a served unit image (docs/FORMATS.md, "Journal"): every
// write the server is about to acknowledge is appended and synced first, so
// that it survives the server being killed at any moment. A start replays
// the journal on the image; a save of the image empties it. The journal
// names the image bytes it applies to, so a journal left behind by a save
// that was cut short is never applied twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zaq/services/Types.h"
#include "zaq/net/Wire.h"

namespace zaq::net {

class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Opens the journal file. To serve (`serve`), creates it and locks it:
  // one server serves an image at a time. To read, a missing journal is an
  // empty one. 0, or ZAQ_E_NET_SERVE (a server holds it) / ZAQ_E_PC_IO.
  Result Open(const std::string& path, bool serve, std::string& error);
  // The writes recorded on top of the image whose file bytes are `image`,
  // in order: none when the journal was written for other bytes (the image
  // was saved after them). Reading stops at the first torn or damaged
  // record; `note` says what was left out.
  Result Records(const TB& image, std::vector<wire::Request>& records, std::string& note, std::string& error);
  // Empties the journal for the image just saved with these bytes.
  Result Reset(const TB& image, std::string& error);
  // Appends one write request and syncs it to the disk.
  Result Append(const wire::Request& request, std::string& error);

  // Lets the journal go, and its lock with it.
  void Close();

  std::uint64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
};

}  // namespace zaq::net
