// A PC file named on the command line, where "-" stands for standard input
// (a file the command reads) or standard output (a file it writes). The
// component reads and writes PC files by name, so "-" goes through a
// temporary file: filled from standard input before the command reads it,
// copied to standard output once the command has written it.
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

  // The name to hand the component.
  const std::string& Path() const { return path_; }
  // The name for messages: "standard input" or "standard output" for "-".
  std::string Shown() const;
  bool Standard() const { return name_ == "-"; }

  // For a file to read: fills a "-" from `in`. For a file written: copies a
  // "-" to `out`. Both do nothing for a named file; false with the failure
  // printed on `err`.
  bool Take(std::istream& in, std::ostream& err);
  bool Give(std::ostream& out, std::ostream& err);

 private:
  std::string name_, path_;
  Use use_;
};

}  // namespace zaqctl
