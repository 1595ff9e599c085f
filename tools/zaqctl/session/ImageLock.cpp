// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/session/ImageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace zaqctl {
namespace {

// What a process was started as, for naming it: its command line, the
// program by its file name alone.
std::string CommandLine(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string text, arg;
  while (std::getline(in, arg, '\0')) {
    if (text.empty()) arg = arg.substr(arg.rfind('/') + 1);
    text += (text.empty() ? "" : " ") + arg;
  }
  constexpr std::size_t kLongest = 100;
  if (text.size() > kLongest) text = text.substr(0, kLongest - 3) + "...";
  return text;
}

std::string SecondsText(int seconds) { return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"); }

}  // namespace

std::string LockHolder(const std::string& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return "";
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(named.st_dev), ::minor(named.st_dev),
                static_cast<unsigned long long>(named.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 28032 fe:00:10952883 0 EOF"; a run waiting in
  // the kernel for the lock shows as "1: -> FLOCK ..." and holds nothing.
  std::ifstream locks("/proc/locks");
  std::vector<std::string> holders;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, advisory, access, pid, where;
    if (!(fields >> id >> kind) || kind == "->") continue;
    if (!(fields >> advisory >> access >> pid >> where) || where != file || pid == "-1") continue;
    std::string holder = "process " + pid;
    if (const std::string command = CommandLine(pid); !command.empty()) holder += " (" + command + ")";
    bool known = false;
    for (const auto& h : holders) known = known || h == holder;
    if (!known) holders.push_back(holder);
  }
  std::string text;
  for (std::size_t i = 0; i < holders.size(); ++i) text += (i == 0 ? "" : " and ") + holders[i];
  return text;
}

std::unique_ptr<ImageLock> ImageLock::Acquire(const std::string& path, Mode mode, int waitSeconds,
                                              std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  bool noted = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      err << "zaqctl: cannot open unit image '" << path << "': " << std::strerror(errno) << "\n";
      return nullptr;
    }
    if (::flock(fd, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      // An image is saved by renaming a new file over it. A lock won on the
      // file it replaced guards nothing: the next run reads the new one.
      std::unique_ptr<ImageLock> lock(new ImageLock(fd));
      if (lock->Guards(path)) return lock;
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR) {
      err << "zaqctl: cannot lock unit image '" << path << "': " << std::strerror(error) << "\n";
      return nullptr;
    }
    std::string holder = LockHolder(path);
    if (holder.empty()) holder = "another process";
    if (Clock::now() >= deadline) {
      err << "zaqctl: failed: the unit image '" << path << "' is in use by " << holder;
      if (waitSeconds > 0) err << "; gave up after waiting " << SecondsText(waitSeconds);
      err << " (--wait SECONDS waits longer)\n";
      return nullptr;
    }
    if (!noted) {
      err << "zaqctl: waiting for the unit image '" << path << "', in use by " << holder << " (at most "
          << SecondsText(waitSeconds) << ", --wait SECONDS)\n";
      noted = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

ImageLock::~ImageLock() { ::close(fd_); }

bool ImageLock::Guards(const std::string& path) const {
  struct stat held {}, named {};
  return ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace zaqctl
