// SPDX-License-Identifier: Apache-2.0
// The built zaqctl run as a process of its own, for what an in-process run
// cannot show: two runs at once on one unit image, a terminal, Ctrl-C.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace zaq::testing {

inline const std::string& ZaqctlBinary() {
  static const std::string path = std::string(ZAQ_BINARY_DIR) + "/zaqctl";
  return path;
}

// A running process: its standard input, output and error (on a terminal,
// `out` is the terminal's master side, which carries all three).
class Process {
 public:
  // Runs `argv` (argv[0] a path) in `dir`; with `terminal`, on a terminal of
  // its own. `environment` entries ("NAME=value") are added to ours.
  Process(const std::vector<std::string>& argv, const std::string& dir, bool terminal = false,
          const std::vector<std::string>& environment = {}) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto exec = [&] {
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      for (const auto& e : environment) ::putenv(const_cast<char*>(e.c_str()));
      ::execv(args[0], args.data());
      ::_exit(127);
    };
    if (terminal) {
      pid_ = ::forkpty(&out_, nullptr, nullptr, nullptr);
      if (pid_ == 0) exec();
      in_ = out_;
      return;
    }
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    for (int fd : {in_ == out_ ? -1 : in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }

  void Write(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void CloseInput() {
    if (in_ >= 0 && in_ != out_) ::close(in_);
    in_ = -1;
  }

  // Reads standard output (or the terminal) until `text` has come, or the
  // stream ends; a guard of a minute keeps a broken run from hanging the
  // suite. True when the text came.
  bool ReadOutputUntil(const std::string& text) { return ReadUntil(out_, output_, text); }
  bool ReadErrorUntil(const std::string& text) { return ReadUntil(err_, error_, text); }

  // Waits for the end: the exit status, or 128 + the signal that ended it.
  // The output left is read first, so that no full pipe blocks the run. A
  // run that has not ended a minute after that is killed, so a hung one
  // fails its test (128 + SIGKILL) instead of hanging the suite.
  int Wait() {
    if (status_ >= 0) return status_;
    ReadUntil(out_, output_, "");
    ReadUntil(err_, error_, "");
    int raw = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(2000);
    }
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return status_;
  }
  // Whether it still runs, without waiting.
  bool Running() {
    if (status_ >= 0) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == 0) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return false;
  }

  const std::string& Output() const { return output_; }
  const std::string& Error() const { return error_; }

 private:
  // `text` empty: to the end of the stream.
  static bool ReadUntil(int& fd, std::string& into, const std::string& text) {
    while (fd >= 0 && (text.empty() || into.find(text) == std::string::npos)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // A terminal whose process has ended reads as an error (EIO): its end.
      if (n <= 0) break;
      into.append(chunk, static_cast<std::size_t>(n));
    }
    return !text.empty() && into.find(text) != std::string::npos;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string output_, error_;
};

// Whether a run holds a lock on the unit image at `path` that keeps a
// writer out.
inline bool ImageLocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// Waits until `holder` has locked the image (it then blocks: on its
// standard input, say, or in a slow link call); false when it ends first
// or never does.
inline bool UntilLocked(const std::string& path, Process& holder) {
  for (int tries = 0; tries < 3000; ++tries) {
    if (ImageLocked(path)) return true;
    if (!holder.Running()) return false;
    ::usleep(10000);
  }
  return false;
}

// Waits until `waiter` is among the processes that `waiting()` names as
// waiting for an image's lock ("process 4321 (zaqctl ...)"); false when it
// ends first or never shows.
template <class Waiting>
inline bool UntilWaiting(Waiting waiting, Process& waiter) {
  const std::string named = "process " + std::to_string(waiter.Pid()) + " ";
  for (int tries = 0; tries < 3000; ++tries) {
    for (const std::string& process : waiting())
      if (process.rfind(named, 0) == 0) return true;
    if (!waiter.Running()) return false;
    ::usleep(10000);
  }
  return false;
}

}  // namespace zaq::testing
