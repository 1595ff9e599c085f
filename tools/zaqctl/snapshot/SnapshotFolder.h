// SPDX-License-Identifier: Apache-2.0
// A snapshot folder: the whole unit as files a version-control history
// diffs well, and its manifest (snapshot.json) with the SHA-256 of every
// item (docs/FORMATS.md, "Snapshot folder").
//
// In memory a snapshot is its items by path within the folder ('/' between
// folders) and the unit's identity. The manifest is written from them in one
// deterministic order, so the same unit gives the same bytes but for the
// manifest's date. Loading checks everything the folder gives before any of
// it is used: the manifest's form, every item's path, type, size and hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zaqctl/output/Output.h"

namespace zaqctl {

// The manifest's file name and the first line of its form.
inline constexpr const char* kSnapshotManifest = "snapshot.json";
inline constexpr const char* kSnapshotFormat = "zaq snapshot 1";

// The exit status of a snapshot command whose snapshot is damaged or of
// another product or generation: nothing was compared or written.
inline constexpr int kExitSnapshotRefused = 3;

// What a folder's items may weigh: a file of a unit's table holds at most
// 64 KiB, a backup's preset file less; no real unit comes near these.
inline constexpr std::size_t kSnapshotItemLimit = 16u << 20;     // one item
inline constexpr std::size_t kSnapshotManifestLimit = 16u << 20;  // snapshot.json
inline constexpr std::size_t kSnapshotItemCountLimit = 100000;
// All items together: a unit's whole memory is 16 MiB, its text forms a few
// times that at most.
inline constexpr std::uint64_t kSnapshotTotalLimit = 256u << 20;

struct Snapshot {
  // The unit's identity as the manifest keeps it ("unit").
  Json unit = Json::object();
  // Every item but the manifest: path within the folder -> bytes.
  std::map<std::string, std::string> items;
  // As read back from a manifest (empty for a snapshot taken now).
  std::string date, zaqctl;
  // Of a snapshot taken now: the key text its unit's file table seals
  // encrypted files with, so that a compare can open them. Kept in memory
  // only, never written.
  std::string fileKey;
};

// "e3b0c442...": the SHA-256 of `bytes`, in lower-case hexadecimal.
std::string Sha256Hex(const std::string& bytes);

// The manifest of `snapshot`, dated `date` (ISO 8601): its items in path
// order, each with its size and hash, and the zaqctl version.
std::string ManifestText(const Snapshot& snapshot, const std::string& date);

// Whether `path` may name an item: relative, '/' between its names, each
// name of the characters ItemName writes, none "." or "..", none starting
// with '.', and not the manifest itself.
bool IsItemPath(const std::string& path);

// A name of the unit (a file or folder of its file table, Windows-1252
// bytes) as a name in the folder: printable ASCII stays, but for
// / \\ % : * ? " < > | and a leading '.', which become %XX as every other
// byte does. UnitName reverses it; it gives false for a name ItemName never
// writes.
std::string ItemName(const std::string& unitName);
bool UnitName(const std::string& itemName, std::string& unitName);

// Reads the snapshot in `dir`: its manifest, then every item it names, each
// checked against its size and hash. False with every problem found in
// `problems` (a damaged or missing item, a file the manifest does not name,
// a manifest of another form); `out` then holds what could be read. A name
// of the folder itself that starts with a dot is no item and is passed over
// (a history kept in the folder, ".git").
bool LoadSnapshot(const std::filesystem::path& dir, Snapshot& out, std::vector<std::string>& problems);

// A folder of the snapshot commands' own in the temporary directory
// (zaqctl-snapshot-XXXXXX), removed with what is in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // "" when none could be made.
  const std::string& Path() const { return path_; }
  // A folder inside it, made; "" when it cannot be.
  std::string Folder(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace zaqctl
