// SPDX-License-Identifier: Apache-2.0
// A PC file named on the command line, where "-" stands for standard input
// (a file the command reads) or standard output (a file it writes). The
// component reads and writes PC files by name, so "-" goes through a
// temporary file: filled from standard input before the command reads it,
// copied to standard output once the command has written it. A named file to
// read that is not a regular file (a pipe, /dev/stdin, a shell's <(...)) is
// read whole into a temporary file the same way: a command takes its input
// before it opens the unit, so a pipe from the same unit cannot wait on it.
#pragma once

#include <iosfwd>
#include <string>

namespace zaqctl {

class PcFile {
 public:
  enum class Use { Read, Write };
  PcFile(std::string name, Use use);
  ~PcFile();
  PcFile(const PcFile&) = delete;
  PcFile& operator=(const PcFile&) = delete;

  // The name given on the command line ("-" for standard input or output).
  const std::string& Name() const { return name_; }
  // The name to hand the component.
  const std::string& Path() const { return path_; }
  // The name for messages: "standard input" or "standard output" for "-".
  std::string Shown() const;
  bool Standard() const { return name_ == "-"; }

  // For a file to read: fills a "-" from `in`, and reads a named file that
  // is no regular file. For a file written: copies a "-" to `out`. Both do
  // nothing for a named regular file; false with the failure printed on
  // `err`.
  bool Take(std::istream& in, std::ostream& err);
  bool Give(std::ostream& out, std::ostream& err);

 private:
  // A temporary file in path_, removed with this object; false when none
  // could be made.
  bool MakeTemporary();
  std::string name_, path_;
  Use use_;
  bool temporary_ = false;
};

}  // namespace zaqctl
