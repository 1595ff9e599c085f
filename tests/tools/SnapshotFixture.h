// SPDX-License-Identifier: Apache-2.0
// A snapshot folder of a unit image, the folder a restore starts from, and
// what a unit is compared with afterwards; a manifest written anew for
// items a test changes on purpose.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "ImageTest.h"
#include "zaqctl/snapshot/SnapshotFolder.h"

namespace zaq::testing {

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The files of `dir` by their paths in it, the manifest left out.
inline std::map<std::string, std::string> FolderItems(const std::filesystem::path& dir) {
  std::map<std::string, std::string> items;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = std::filesystem::relative(entry.path(), dir).generic_string();
    if (path != zaqctl::kSnapshotManifest) items[path] = FileBytes(entry.path());
  }
  return items;
}

// The manifest of the items `dir` holds, for a unit of that identity.
inline void WriteManifest(const std::filesystem::path& dir, const nlohmann::ordered_json& unit) {
  zaqctl::Snapshot snapshot;
  snapshot.unit = unit;
  snapshot.items = FolderItems(dir);
  WriteFileBytes(dir / zaqctl::kSnapshotManifest, zaqctl::ManifestText(snapshot, "2027-01-02T23:59:00Z"));
}

// Saves the unit `image` as a snapshot folder in `dir` (made anew), as
// `snapshot save` writes it.
inline void SaveSnapshotFolder(const std::string& image, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  const RunResult r = RunZaqctl({"--unit", image, "snapshot", "save", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace zaq::testing
