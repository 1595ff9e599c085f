// SPDX-License-Identifier: Apache-2.0
// Ctrl-C while zaqctl runs. The process ends at once, as it would without
// a handler, but first says on stderr what the command had done and what it
// had not: the note each stage of a run leaves here. A unit image is only
// saved when a command ends, and the save itself is not interrupted, so the
// image is either as it was or fully saved.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>

namespace zaqctl {

// The exit status of a run ended by Ctrl-C (128 + SIGINT, as shells report it).
constexpr int kInterruptedStatus = 130;

// Installs the handler of SIGINT and SIGTERM for the life of the process.
void HandleInterrupts();

// The text printed when the run is interrupted from now on ("" for none);
// "zaqctl: interrupted: " goes before it.
void SetInterruptNote(const std::string& text);
std::string InterruptNote();

// Whether a progress line is on the terminal: the note then starts on a
// line of its own.
void SetProgressLineShown(bool shown);
bool ProgressLineShown();

// Who else follows the progress of a command run on this thread (the
// console's jobs): the command's verb ("backup"), the items done of the
// count, and the item in hand ("" once all are done).
using ProgressObserver =
    std::function<void(const std::string& verb, std::size_t done, std::size_t count, const std::string& item)>;
void SetProgressObserver(ProgressObserver observer);
void TellProgress(const std::string& verb, std::size_t done, std::size_t count, const std::string& item);

// Holds Ctrl-C back while it lives (a pending one ends the run after it).
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  bool held_ = false;
  sigset_t before_{};
};

}  // namespace zaqctl
