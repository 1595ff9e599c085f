// SPDX-License-Identifier: Apache-2.0
// The PC folder a presets backup (or a snapshot) ends in, and how it gets
// there without ever leaving a folder half old and half new (docs/FORMATS.md,
// "Backup folder").
//
// A folder holds a backup when it holds the backup's list file or any of its
// preset files. Such a folder is only replaced when asked for (--force), and
// then whole: the new backup is written to a new folder beside it and takes
// its place in one rename once it is complete; the files of the folder that
// are not the backup's move into the new one, and the old backup goes. A
// missing folder is made the same way (with its missing parents), so it only
// appears once complete. A folder that holds no backup (empty, or only other
// files) is written into as it is, its files left alone.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zaqctl {

// What a target folder holds of the kind a run writes, and what messages
// call it: a presets backup, a snapshot.
struct TargetKind {
  std::string command;  // "presets backup", in messages
  std::string noun;     // "backup"
  // A name in the folder that belongs to what the run writes.
  bool (*owns)(const std::string& name) = nullptr;
  // What the folder holds of it, for the refusal without --force ("its list
  // of presets and 3 preset files"); `owned` the names `owns` took.
  std::string (*holding)(const std::vector<std::string>& owned) = nullptr;
  // The other names of a folder that are kept (moved into the new folder
  // when it replaces the old); a folder holding a name neither owned nor
  // kept is refused. Null: every other name is kept.
  bool (*keeps)(const std::string& name) = nullptr;
  // Even a folder that holds nothing yet is written beside and replaced,
  // so that the folder is only ever complete.
  bool alwaysStaged = false;
};

// The backup folder of presets backup (the default).
extern const TargetKind kPresetsBackupKind;

class BackupTarget {
 public:
  // Looks at the folder `given` on the command line and changes nothing;
  // nothing, with the reason on `err`, when the backup must not go there.
  static std::optional<BackupTarget> Plan(const std::string& given, bool force, std::ostream& err,
                                          const TargetKind& kind = kPresetsBackupKind);

  // Makes the folder the store writes into (the new folder beside the
  // target, and the target's missing parents); false with the reason on
  // `err`.
  bool Prepare(std::ostream& err);
  // Where the store writes the backup.
  const std::string& WriteFolder() const { return writeFolder_; }
  // The target held a backup, which Finish replaces.
  bool Replaces() const { return replaces_; }
  // What a run stopped part way leaves, for the Ctrl-C note.
  std::string Left() const;

  // Puts the complete backup in place and makes that durable; false with
  // the reason on `err`, the target then as it was. Ctrl-C waits for it.
  bool Finish(std::ostream& err);
  // After a failed run: removes the new folder and what is in it.
  void Abandon();

 private:
  const TargetKind* kind_ = &kPresetsBackupKind;
  std::string given_;      // as the user wrote it, for messages
  std::string target_;     // the folder the backup ends in
  std::string parent_;     // the folder that holds it
  std::string writeFolder_;
  bool exists_ = false;    // the target was there
  bool replaces_ = false;  // and held a backup
  bool staged_ = false;    // the store writes beside it
};

}  // namespace zaqctl
