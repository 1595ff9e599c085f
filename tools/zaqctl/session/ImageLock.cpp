// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/session/ImageLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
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

// How often a run waiting for the lock looks at the time and the file.
constexpr auto kTick = std::chrono::milliseconds(50);

// What /proc/locks names the file at `path` by: "fe:00:10952883"; empty when
// there is no such file.
std::string LockedFileName(const std::string& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return "";
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(named.st_dev), ::minor(named.st_dev),
                static_cast<unsigned long long>(named.st_ino));
  return file;
}

// "process 1234 (zaqctl ...)" for each process with a lock on the file at
// `path` in the kernel's lock list, each once, in the list's order: those
// holding one, or those waiting in the kernel for one. A process holding a
// lock shows as "1: FLOCK  ADVISORY  WRITE 28032 fe:00:10952883 0 EOF", one
// waiting as "1: -> FLOCK  ADVISORY  WRITE 28040 fe:00:10952883 0 EOF".
std::vector<std::string> LockProcesses(const std::string& path, bool waiting) {
  const std::string file = LockedFileName(path);
  std::vector<std::string> processes;
  if (file.empty()) return processes;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string id, kind, advisory, access, pid, where;
    if (!(fields >> id >> kind)) continue;
    const bool waits = kind == "->";
    if (waits != waiting || (waits && !(fields >> kind))) continue;
    if (!(fields >> advisory >> access >> pid >> where) || where != file || pid == "-1") continue;
    std::string named = "process " + pid;
    if (const std::string command = CommandLine(pid); !command.empty()) named += " (" + command + ")";
    if (std::find(processes.begin(), processes.end(), named) == processes.end()) processes.push_back(named);
  }
  return processes;
}

extern "C" void OnTick(int) {}

// While it lives, the calling thread is sent SIGALRM every `period`, by a
// handler that does nothing and lets no call restart: a call blocked in the
// kernel returns EINTR at the next tick. The signal goes to this thread
// alone, never to another of the process (the console's). False from Ok()
// when the system gave no timer.
class Ticks {
 public:
  explicit Ticks(std::chrono::milliseconds period) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction action {};
      action.sa_handler = OnTick;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;  // no SA_RESTART
      ::sigaction(SIGALRM, &action, nullptr);
    });
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    masked_ = ::pthread_sigmask(SIG_UNBLOCK, &alarm, &before_) == 0;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    itimerspec every{};
    every.it_interval.tv_sec = every.it_value.tv_sec = period.count() / 1000;
    every.it_interval.tv_nsec = every.it_value.tv_nsec = (period.count() % 1000) * 1000000L;
    ok_ = ::timer_settime(timer_, 0, &every, nullptr) == 0;
    if (!ok_) ::timer_delete(timer_);
  }
  ~Ticks() {
    if (ok_) ::timer_delete(timer_);
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  Ticks(const Ticks&) = delete;
  Ticks& operator=(const Ticks&) = delete;
  bool Ok() const { return ok_; }

 private:
  timer_t timer_{};
  bool ok_ = false, masked_ = false;
  sigset_t before_{};
};

// The same file as the one `fd` is open on.
bool SameFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

std::string LockHolder(const std::string& path) {
  const std::vector<std::string> holders = LockProcesses(path, false);
  std::string text;
  for (std::size_t i = 0; i < holders.size(); ++i) text += (i == 0 ? "" : " and ") + holders[i];
  return text;
}

std::vector<std::string> LockWaiters(const std::string& path) {
  std::vector<std::string> waiters = LockProcesses(path, true);
  // This process's own wait (a save taking the new file) is no other run's.
  const std::string self = "process " + std::to_string(::getpid());
  waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                               [&](const std::string& w) { return w == self || w.rfind(self + " ", 0) == 0; }),
                waiters.end());
  return waiters;
}

std::unique_ptr<ImageLock> ImageLock::Acquire(const std::string& path, Mode mode, int waitSeconds,
                                              std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
  const int how = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
  bool noted = false;
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      err << "zaqctl: cannot open unit image '" << path << "': " << std::strerror(errno) << "\n";
      return nullptr;
    }
    if (::flock(fd, how | LOCK_NB) == 0) {
      // An image is saved by renaming a new file over it. A lock won on the
      // file it replaced guards nothing: the next run reads the new one.
      std::unique_ptr<ImageLock> lock(new ImageLock(fd));
      if (lock->Guards(path)) return lock;
      continue;
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(fd);
      err << "zaqctl: cannot lock unit image '" << path << "': " << std::strerror(error) << "\n";
      return nullptr;
    }
    std::string holder = LockHolder(path);
    if (holder.empty()) holder = "another process";
    if (Clock::now() >= deadline) {
      ::close(fd);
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
    // The wait is made in the kernel, where the holder sees it in the lock
    // list (LockWaiters). A tick ends it now and then to look at the time
    // and at the file: one saved over in the meantime is opened afresh.
    bool won = false;
    {
      const Ticks ticks(kTick);
      if (ticks.Ok()) {
        while (Clock::now() < deadline && SameFile(fd, path)) {
          if (::flock(fd, how) == 0) {
            won = true;
            break;
          }
          if (errno != EINTR) break;
        }
      } else {
        std::this_thread::sleep_for(kTick);
      }
    }
    if (won) {
      std::unique_ptr<ImageLock> lock(new ImageLock(fd));
      if (lock->Guards(path)) return lock;
      continue;
    }
    ::close(fd);
  }
}

std::unique_ptr<ImageLock> ImageLock::SaveOver(const std::string& path,
                                               const std::function<bool(const std::string& file)>& save,
                                               std::string& why) {
  const std::string file = path + ".saving-" + std::to_string(::getpid());
  const auto failed = [&](const std::string& what, int fd = -1) -> std::unique_ptr<ImageLock> {
    why = what;
    if (fd >= 0) ::close(fd);
    ::unlink(file.c_str());
    return nullptr;
  };
  if (!save(file)) return failed("the new image could not be written beside it, as " + file);
  struct stat image {};
  if (::stat(path.c_str(), &image) == 0 && S_ISREG(image.st_mode) && ::chmod(file.c_str(), image.st_mode & 07777) != 0)
    return failed("cannot give " + file + " the image's permissions: " + std::strerror(errno));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return failed("cannot open " + file + ": " + std::strerror(errno));
  // No other run knows the new file's name yet: the lock is free.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return failed("cannot lock " + file + ": " + std::strerror(errno), fd);
  if (::rename(file.c_str(), path.c_str()) != 0)
    return failed("cannot put " + file + " in the image's place: " + std::strerror(errno), fd);
  // The rename is made durable with the folder that holds it.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return std::unique_ptr<ImageLock>(new ImageLock(fd));
}

ImageLock::~ImageLock() { ::close(fd_); }

bool ImageLock::Guards(const std::string& path) const { return SameFile(fd_, path); }

}  // namespace zaqctl
