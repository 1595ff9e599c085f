// A snapshot folder of a unit image as the folder's layout gives it, made
// from zaqctl's commands one by one (presets backup, actions lines, schedule
// lines, settings save, passwords export, files get --raw) and the manifest
// ManifestText writes: the folder a restore starts from, and what a unit is
// compared with afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "ImageTest.h"
#include "zaq/fat/FAT.h"
#include "zaqctl/session/Session.h"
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

// Saves the unit `image` as a snapshot folder in `dir` (made anew). A
// legacy unit keeps neither tables nor a password table this system reads,
// and its flat file table is left out.
inline void SaveSnapshotFolder(const std::string& image, const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto run = [&](Args args) {
    args.insert(args.begin(), {"--unit", image});
    const RunResult r = RunZaqctl(args);
    EXPECT_EQ(r.status, 0) << args[2] << " " << args[3] << ": " << r.err;
    return r;
  };
  const auto at = [&](const std::string& item) {
    std::filesystem::create_directories((dir / item).parent_path());
    return (dir / item).string();
  };
  const nlohmann::json info = nlohmann::json::parse(run({"--json", "info"}).out);
  std::ostringstream err;
  zaqctl::GlobalOptions options;
  options.unit = image;
  options.readOnly = true;
  auto session = zaqctl::Session::Open(options, err);
  ASSERT_NE(session, nullptr) << err.str();
  ASSERT_EQ(session->Identify(err), 0) << err.str();
  const bool legacy = session->LegacyFiles();

  run({"presets", "backup", at("presets")});
  for (const auto& group : nlohmann::json::parse(run({"--json", "vars", "groups"}).out))
    if (group["name"] != "Preset")
      run({"settings", "save", group["name"], at("settings/" + zaqctl::ItemName(group["name"]) + ".set")});
  if (!legacy) {
    run({"actions", "lines", at("actions.lines")});
    run({"schedule", "lines", at("schedule.lines")});
    run({"passwords", "export", at("passwords.img")});
    // The PC file table in the order files tree walks it, each file as stored.
    auto fat = std::dynamic_pointer_cast<FAT>(session->Machine().PCFiles());
    ASSERT_NE(fat, nullptr);
    std::string lines;
    const std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& node,
                                                                                    const std::string& item) {
      lines += "folder\t" + item + "\n";
      for (const auto& file : node["files"]) {
        const std::string path = item + "/" + zaqctl::ItemName(file["name"]);
        run({"files", "get", "--raw", file["path"], at(path)});
        int slot = -1;
        ASSERT_EQ(fat->FindFile(file["path"].get<std::string>(), false, slot), 0);
        std::string specific;
        static const char* const kDigits = "0123456789ABCDEF";
        for (const std::uint8_t b : fat->Model().Files[static_cast<std::size_t>(slot)].Specific)
          specific += std::string{kDigits[b >> 4], kDigits[b & 0x0F]};
        if (specific == "00000000") specific.clear();
        lines += "file\t" + path + "\t" + std::to_string(file["flags"].get<int>()) + "\t" + specific + "\n";
      }
      for (const auto& folder : node["folders"]) walk(folder, item + "/" + zaqctl::ItemName(folder["name"]));
    };
    walk(nlohmann::json::parse(run({"--json", "files", "tree"}).out)["root"], "files");
    WriteFileBytes(dir / "files.lines", lines);
  }
  WriteManifest(dir, {{"product", info["product"]},
                      {"project_type", info["project_type"]},
                      {"serial", info["serial_number"]},
                      {"generation", legacy ? "legacy" : "current"},
                      {"versions", nlohmann::ordered_json::object()}});
}

}  // namespace zaq::testing
