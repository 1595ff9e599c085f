// SPDX-License-Identifier: Apache-2.0
// The advisory lock a zaqctl run holds on its unit image file, from loading
// the image to saving it back: a command that changes the unit holds it
// alone, commands that only read share it. Without it two runs on one image
// both load it, both change it, and the later save throws the first change
// away.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace zaqctl {

class ImageLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Locks the image at `path`. When another run holds it, says so on `err`
  // and waits up to `waitSeconds`, in the kernel's queue of the lock, where
  // the holder sees it (LockWaiters); then fails, naming the image and the
  // process holding it. On failure prints why and returns nullptr.
  static std::unique_ptr<ImageLock> Acquire(const std::string& path, Mode mode, int waitSeconds,
                                            std::ostream& err);
  // Puts a new image file in the place of the one at `path`, already locked
  // alone: `save` writes the new bytes to the file name it is given (beside
  // the image), which takes the image's permissions and is locked before it
  // replaces the image. A run waiting for the image thus never finds it free,
  // as it would between a rename and a lock taken after it. nullptr, with
  // `why`, when the new file could not be written, locked or put in place;
  // the image is then as it was.
  static std::unique_ptr<ImageLock> SaveOver(const std::string& path,
                                             const std::function<bool(const std::string& file)>& save,
                                             std::string& why);
  ~ImageLock();
  ImageLock(const ImageLock&) = delete;
  // Whether the lock is still on the file at `path`: a save renames a new
  // file over the one it was won on.
  bool Guards(const std::string& path) const;
  ImageLock& operator=(const ImageLock&) = delete;

 private:
  explicit ImageLock(int fd) : fd_(fd) {}
  int fd_;
};

// "process 1234 (zaqctl --unit my.zaqunit presets import ...)": a process
// holding a lock on the file at `path`, from the kernel's lock list; empty
// when none can be named.
std::string LockHolder(const std::string& path);

// "process 4321 (zaqctl --unit my.zaqunit info)" for each other process
// waiting for a lock on the file at `path`, from the kernel's lock list, in
// its order; none when no one waits.
std::vector<std::string> LockWaiters(const std::string& path);

}  // namespace zaqctl
