// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/snapshot/SnapshotFolder.h"

#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

namespace zaqctl {

namespace fs = std::filesystem;

namespace {

// Printable ASCII but for what a file system on the host may take for
// something else ('/', '\\', and what Windows keeps out of names) and '%'.
bool Plain(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return false;
  for (const char other : std::string("/\\%:*?\"<>|"))
    if (c == static_cast<unsigned char>(other)) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // ItemName writes upper case only
}

// The bytes of a regular file of at most `limit` bytes; false with the
// reason in `why` (a link, a folder, a larger file, a failed read).
bool ReadSmallFile(const fs::path& path, std::size_t limit, std::string& bytes, std::string& why) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    why = "missing";
    return false;
  }
  if (!fs::is_regular_file(status)) {
    why = "not a regular file";
    return false;
  }
  const auto size = fs::file_size(path, ec);
  if (ec || size > limit) {
    why = ec ? "its size cannot be read" : "larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.assign(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.peek() != EOF) {
    why = "it cannot be read whole";
    return false;
  }
  return true;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(text, sizeof text, digest, sizeof digest);
  return text;
}

std::string ManifestText(const Snapshot& snapshot, const std::string& date) {
  Json items = Json::array();
  for (const auto& [path, bytes] : snapshot.items)
    items.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", Sha256Hex(bytes)}});
  const Json manifest = {{"format", kSnapshotFormat},
                         {"zaqctl", ZAQCTL_VERSION},
                         {"date", date},
                         {"unit", snapshot.unit},
                         {"items", std::move(items)}};
  return manifest.dump(2) + "\n";
}

std::string ItemName(const std::string& unitName) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string name;
  for (std::size_t i = 0; i < unitName.size(); ++i) {
    const auto c = static_cast<unsigned char>(unitName[i]);
    if (Plain(c) && !(i == 0 && c == '.')) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kDigits[c >> 4];
      name += kDigits[c & 0x0F];
    }
  }
  return name;
}

bool UnitName(const std::string& itemName, std::string& unitName) {
  std::string name;
  for (std::size_t i = 0; i < itemName.size(); ++i) {
    const auto c = static_cast<unsigned char>(itemName[i]);
    if (c == '%') {
      if (i + 2 >= itemName.size()) return false;
      const int high = HexDigit(itemName[i + 1]), low = HexDigit(itemName[i + 2]);
      if (high < 0 || low < 0) return false;
      name += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (!Plain(c) || (i == 0 && c == '.')) {
      return false;
    } else {
      name += static_cast<char>(c);
    }
  }
  // Only the one spelling ItemName writes: no name has two.
  if (name.empty() || ItemName(name) != itemName) return false;
  unitName = std::move(name);
  return true;
}

bool IsItemPath(const std::string& path) {
  if (path.empty() || path == kSnapshotManifest) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string unitName;
    if (name.empty() || !UnitName(name, unitName)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool LoadSnapshot(const fs::path& dir, Snapshot& out, std::vector<std::string>& problems) {
  out = Snapshot();
  const std::size_t problemsBefore = problems.size();
  std::string text, why;
  if (!ReadSmallFile(dir / kSnapshotManifest, kSnapshotManifestLimit, text, why)) {
    problems.push_back(std::string(kSnapshotManifest) + ": " + why);
    return false;
  }
  Json manifest = Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    problems.push_back(std::string(kSnapshotManifest) + ": not a JSON object");
    return false;
  }
  const auto text_of = [&](const char* key) -> std::string {
    const auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (text_of("format") != kSnapshotFormat) {
    problems.push_back(std::string(kSnapshotManifest) + ": not a manifest of the form \"" + kSnapshotFormat + "\"");
    return false;
  }
  out.date = text_of("date");
  out.zaqctl = text_of("zaqctl");
  if (const auto unit = manifest.find("unit"); unit != manifest.end() && unit->is_object()) {
    out.unit = *unit;
  } else {
    problems.push_back(std::string(kSnapshotManifest) + ": no unit identity");
  }
  const auto items = manifest.find("items");
  if (items == manifest.end() || !items->is_array() || items->size() > kSnapshotItemCountLimit) {
    problems.push_back(std::string(kSnapshotManifest) + ": no list of items");
    return false;
  }
  // What the manifest says the items weigh bounds what is read: no item is
  // read past its stated size, and the whole past the limit is not read.
  std::uint64_t total = 0;
  for (const Json& item : *items)
    if (item.is_object() && item.contains("bytes") && item["bytes"].is_number_unsigned())
      total += std::min<std::uint64_t>(item["bytes"].get<std::uint64_t>(), kSnapshotTotalLimit + 1);
  if (total > kSnapshotTotalLimit) {
    problems.push_back(std::string(kSnapshotManifest) + ": its items come to more than " +
                       std::to_string(kSnapshotTotalLimit) + " bytes, more than any unit holds");
    return false;
  }
  std::set<std::string> named;
  for (const Json& item : *items) {
    const bool formed = item.is_object() && item.contains("path") && item["path"].is_string() &&
                        item.contains("bytes") && item["bytes"].is_number_unsigned() && item.contains("sha256") &&
                        item["sha256"].is_string();
    if (!formed) {
      problems.push_back(std::string(kSnapshotManifest) + ": an item without its path, size and hash");
      continue;
    }
    const std::string path = item["path"].get<std::string>();
    if (!IsItemPath(path) || !named.insert(path).second) {
      problems.push_back(std::string(kSnapshotManifest) + ": the item path \"" + path +
                         "\" is not one a snapshot writes, or named twice");
      continue;
    }
    std::string bytes;
    const std::size_t stated = static_cast<std::size_t>(
        std::min<std::uint64_t>(item["bytes"].get<std::uint64_t>(), kSnapshotItemLimit));
    if (!ReadSmallFile(dir / fs::path(path), stated, bytes, why)) {
      problems.push_back(path + ": " + why);
      continue;
    }
    if (bytes.size() != item["bytes"].get<std::uint64_t>() || Sha256Hex(bytes) != item["sha256"].get<std::string>()) {
      problems.push_back(path + ": its bytes are not those the manifest names (damaged)");
      continue;
    }
    out.items.emplace(path, std::move(bytes));
  }
  // A file the manifest does not name is no part of the snapshot; one that
  // is there says the folder was changed by hand.
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  std::size_t seen = 0;
  for (; !ec && it != end && seen <= kSnapshotItemCountLimit; it.increment(ec), ++seen) {
    // No item starts with a dot: a name of the folder's own that does
    // (".git", a history kept in the folder) is none of the snapshot.
    if (it.depth() == 0 && it->path().filename().string().rfind('.', 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) continue;
    const std::string path = fs::relative(it->path(), dir, ec).generic_string();
    if (path != kSnapshotManifest && named.count(path) == 0) problems.push_back(path + ": not named by the manifest");
  }
  if (ec) problems.push_back(dir.string() + ": cannot be listed whole (" + ec.message() + ")");
  return problems.size() == problemsBefore;
}

ScratchFolder::ScratchFolder() {
  std::error_code ec;
  const std::string pattern = (fs::temp_directory_path(ec) / "zaqctl-snapshot-XXXXXX").string();
  if (ec) return;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::string ScratchFolder::Folder(const std::string& name) const {
  if (path_.empty()) return "";
  std::error_code ec;
  fs::create_directories(fs::path(path_) / name, ec);
  return ec ? "" : (fs::path(path_) / name).string();
}

}  // namespace zaqctl
