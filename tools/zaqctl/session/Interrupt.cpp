// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/session/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zaqctl {
namespace {

// The handler may only read memory no one is writing: a note is written to
// the buffer not in use, then made the one in use.
constexpr std::size_t kNoteSize = 1024;
char notes[2][kNoteSize];
std::size_t noteLengths[2];
std::atomic<int> noteInUse{0};
std::atomic<bool> progressLine{false};

void Write(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, text, size);
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

extern "C" void OnInterrupt(int signal) {
  const int i = noteInUse.load();
  if (progressLine.load()) Write("\n", 1);
  if (noteLengths[i] > 0) {
    static const char kPrefix[] = "zaqctl: interrupted: ";
    Write(kPrefix, sizeof kPrefix - 1);
    Write(notes[i], noteLengths[i]);
    Write("\n", 1);
  }
  ::_exit(128 + signal);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void HandleInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void SetInterruptNote(const std::string& text) {
  const int next = 1 - noteInUse.load();
  const std::size_t size = std::min(text.size(), kNoteSize);
  std::memcpy(notes[next], text.data(), size);
  noteLengths[next] = size;
  noteInUse.store(next);
}

std::string InterruptNote() {
  const int i = noteInUse.load();
  return std::string(notes[i], noteLengths[i]);
}

void SetProgressLineShown(bool shown) { progressLine.store(shown); }

bool ProgressLineShown() { return progressLine.load(); }

namespace {
thread_local ProgressObserver progressObserver;
}

void SetProgressObserver(ProgressObserver observer) { progressObserver = std::move(observer); }

void TellProgress(const std::string& verb, std::size_t done, std::size_t count, const std::string& item) {
  if (progressObserver) progressObserver(verb, done, count, item);
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = InterruptSignals();
  held_ = ::sigprocmask(SIG_BLOCK, &set, &before_) == 0;
}

InterruptsHeld::~InterruptsHeld() {
  if (held_) ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace zaqctl
