// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/commands/BackupTarget.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <vector>

#include "zaq/services/Tools.h"
#include "zaq/presets/BackupFolder.h"
#include "zaqctl/session/Interrupt.h"

namespace zaqctl {
namespace {

namespace fs = std::filesystem;

// The backup's own files: its list file, its preset files and the
// temporary file a write of one of them left behind ("P3.$$$.tmp-...").
bool IsBackupsFile(const std::string& name) {
  if (zaq::IsBackupFileName(name)) return true;
  const std::size_t temp = name.find(".tmp-");
  return temp != std::string::npos && zaq::IsBackupFileName(name.substr(0, temp));
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string BackupHolding(const std::vector<std::string>& owned) {
  const std::string listName = fs::path(zaq::BackupListPath("")).filename().string();
  std::size_t listFiles = 0, presetFiles = 0;
  for (const std::string& name : owned) (name == listName ? listFiles : presetFiles)++;
  return (listFiles > 0 ? "its list of presets and " : "") + Plural(presetFiles, "preset file", "preset files");
}

// The folder with no separator at its end ("/" stays).
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Swaps the names of two folders of one parent in one step where the file
// system can; else the old one steps aside to `aside` and the new one takes
// its name (a crash between leaves the old one whole under `aside`).
bool Swap(const std::string& staged, const std::string& target, const std::string& aside, std::string& oldAt) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    oldAt = staged;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::rename(target.c_str(), aside.c_str()) != 0) return false;
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int failure = errno;
    (void)::rename(aside.c_str(), target.c_str());
    errno = failure;
    return false;
  }
  oldAt = aside;
  return true;
}

}  // namespace

const TargetKind kPresetsBackupKind{"presets backup", "backup", IsBackupsFile, BackupHolding, nullptr, false};

std::optional<BackupTarget> BackupTarget::Plan(const std::string& given, bool force, std::ostream& err,
                                               const TargetKind& kind) {
  BackupTarget plan;
  plan.kind_ = &kind;
  plan.given_ = given;
  const std::string& noun = kind.noun;
  if (given.empty()) {
    err << "zaqctl " << kind.command << ": give the " << noun << " folder\n";
    return std::nullopt;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(given, ec);
  plan.exists_ = fs::exists(status);
  if (plan.exists_ && !fs::is_directory(status)) {
    err << "zaqctl: failed: '" << given << "' is not a folder; nothing was written\n";
    return std::nullopt;
  }
  // An existing folder by its own name (a link to it is followed: the
  // backup replaces the folder, not the link); a new one where it is named.
  fs::path target = plan.exists_ ? fs::canonical(given, ec) : fs::absolute(WithoutTrailingSeparators(given), ec);
  if (ec) {
    err << "zaqctl: failed: cannot tell where '" << given << "' is: " << ec.message() << "\n";
    return std::nullopt;
  }
  target = target.lexically_normal();
  plan.target_ = WithoutTrailingSeparators(target.string());
  plan.parent_ = fs::path(plan.target_).parent_path().string();
  plan.writeFolder_ = plan.target_;
  if (!plan.exists_) {
    plan.staged_ = true;
    return plan;
  }
  std::vector<std::string> owned, others;
  for (fs::directory_iterator it(plan.target_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (kind.owns(name)) owned.push_back(name);
    else if (kind.keeps != nullptr && !kind.keeps(name)) others.push_back(name);
  }
  if (ec) {
    err << "zaqctl: failed: cannot read the folder '" << given << "': " << ec.message() << "\n";
    return std::nullopt;
  }
  if (!others.empty()) {
    err << "zaqctl: failed: '" << given << "' holds files that are no part of a " << noun << " (" << others.front()
        << (others.size() > 1 ? " and others" : "") << "); nothing was written (give a new or empty folder)\n";
    return std::nullopt;
  }
  plan.replaces_ = !owned.empty();
  if (!plan.replaces_ && !kind.alwaysStaged) return plan;
  if (plan.replaces_ && !force) {
    err << "zaqctl: failed: '" << given << "' already holds a " << noun << " (" << kind.holding(owned)
        << "); nothing was written (--force replaces it whole)\n";
    return std::nullopt;
  }
  // The new folder is made beside it: the swap is then a rename within one
  // file system, which the root of one is not.
  struct stat self{}, above{};
  if (plan.target_ == plan.parent_ || ::stat(plan.target_.c_str(), &self) != 0 ||
      ::stat(plan.parent_.c_str(), &above) != 0 || self.st_dev != above.st_dev) {
    err << "zaqctl: failed: '" << given << "' is the root of a file system, which a " << noun
        << " cannot replace whole (write it into a folder inside it); nothing was written\n";
    return std::nullopt;
  }
  plan.staged_ = true;
  return plan;
}

bool BackupTarget::Prepare(std::ostream& err) {
  if (!staged_) return true;
  if (const zaq::Result r = zaq::Tools().FileTools->MakeDir(parent_); r != 0) {
    err << "zaqctl: failed: cannot make the folder '" << parent_ << "' for the " << kind_->noun << "\n";
    return false;
  }
  // Hidden, named after the target, and new: no other run's and no user's.
  std::string name = parent_ + "/." + fs::path(target_).filename().string() + ".zaqctl-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    err << "zaqctl: failed: cannot make a folder for the new " << kind_->noun << " in '" << parent_
        << "': " << std::strerror(errno)
        << "; nothing was written\n";
    return false;
  }
  writeFolder_ = buffer.data();
  // As a folder made by mkdir would be, or as the one it replaces.
  struct stat old{};
  if (exists_ && ::stat(target_.c_str(), &old) == 0) {
    (void)::chmod(writeFolder_.c_str(), old.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::chmod(writeFolder_.c_str(), 0777 & ~mask);
  }
  return true;
}

std::string BackupTarget::Left() const {
  if (!staged_)
    return "the folder " + given_ + " will not restore (its list of presets is written last); run the backup again "
           "with --force";
  return (exists_ ? (replaces_ ? "the " + kind_->noun + " in " : "") + given_ + " is as it was" : given_ + " was not made") +
         "; the part written is in " + writeFolder_ + ", which can go";
}

bool BackupTarget::Finish(std::ostream& err) {
  if (!staged_) return true;
  InterruptsHeld held;
  const auto& files = *zaq::Tools().FileTools;
  if (!exists_) {
    if (::rename(writeFolder_.c_str(), target_.c_str()) != 0) {
      err << "zaqctl: failed: cannot put the " << kind_->noun << " in place as '" << given_
          << "': " << std::strerror(errno) << "\n";
      return false;
    }
    writeFolder_ = target_;
    if (files.SyncFolder(parent_) == 0) return true;
    err << "zaqctl: failed: cannot make the new folder '" << given_ << "' durable\n";
    return false;
  }
  std::string oldAt;
  if (!Swap(writeFolder_, target_, writeFolder_ + ".old", oldAt)) {
    err << "zaqctl: failed: cannot put the new " << kind_->noun << " in place of the one in '" << given_
        << "': " << std::strerror(errno) << "; the old " << kind_->noun << " is as it was\n";
    return false;
  }
  writeFolder_ = target_;
  // The files that were not the backup's come along; the old backup goes.
  std::vector<std::string> kept;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(oldAt, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (kind_->owns(name)) {
      fs::remove_all(entry, ec);
    } else if (::rename(entry.c_str(), (fs::path(target_) / name).c_str()) != 0) {
      kept.push_back(name);
    }
  }
  bool durable = files.SyncFolder(target_) == 0 && files.SyncFolder(parent_) == 0;
  if (!kept.empty() || !fs::remove(oldAt, ec)) {
    err << "zaqctl: note: the folder of the old " << kind_->noun << " is left as " << oldAt;
    if (!kept.empty()) err << ": " << kept.front() << (kept.size() > 1 ? " and others" : "") << " could not be moved into "
                           << given_;
    err << "\n";
  }
  if (!durable) err << "zaqctl: failed: cannot make the new " << kind_->noun << " in '" << given_ << "' durable\n";
  return durable;
}

void BackupTarget::Abandon() {
  if (!staged_ || writeFolder_ == target_) return;
  std::error_code ignored;
  fs::remove_all(writeFolder_, ignored);
}

}  // namespace zaqctl
