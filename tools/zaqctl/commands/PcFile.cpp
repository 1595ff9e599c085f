// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/commands/PcFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zaqctl {

PcFile::PcFile(std::string name, Use use) : name_(std::move(name)), path_(name_), use_(use) {
  if (Standard()) MakeTemporary();
}

PcFile::~PcFile() {
  if (temporary_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

bool PcFile::MakeTemporary() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "zaqctl-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    path_.clear();
    return false;
  }
  ::close(fd);
  path_ = buffer.data();
  temporary_ = true;
  return true;
}

std::string PcFile::Shown() const {
  if (!Standard()) return name_;
  return use_ == Use::Read ? "standard input" : "standard output";
}

namespace {

// Copies what is left of `from` to `to`. Streaming a whole buffer with
// operator<< would mark `to` failed when there is nothing to copy.
bool Copy(std::istream& from, std::ostream& to) {
  char chunk[1 << 14];
  while (from) {
    from.read(chunk, sizeof chunk);
    if (from.gcount() > 0) to.write(chunk, from.gcount());
  }
  return from.eof() && static_cast<bool>(to);
}

}  // namespace

bool PcFile::Take(std::istream& in, std::ostream& err) {
  std::ifstream named;
  if (!Standard()) {
    // A regular file (or one that is missing, which the command reports) is
    // read where it is.
    std::error_code ec;
    const auto status = std::filesystem::status(name_, ec);
    if (ec || status.type() == std::filesystem::file_type::regular ||
        status.type() == std::filesystem::file_type::directory || status.type() == std::filesystem::file_type::not_found)
      return true;
    named.open(name_, std::ios::binary);
    if (!named.is_open()) {
      err << "zaqctl: failed: cannot read '" << name_ << "'"
          << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
      return false;
    }
    MakeTemporary();
  }
  std::ofstream file;
  if (!path_.empty()) file.open(path_, std::ios::binary | std::ios::trunc);
  if (file.is_open() && Copy(Standard() ? in : named, file)) {
    file.close();
    if (file) return true;
  }
  err << "zaqctl: failed: cannot keep " << (Standard() ? "standard input" : "'" + name_ + "'") << " in a temporary file"
      << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
  return false;
}

bool PcFile::Give(std::ostream& out, std::ostream& err) {
  if (!Standard()) return true;
  std::ifstream file(path_, std::ios::binary);
  if (!file || !Copy(file, out)) {
    err << "zaqctl: failed: cannot copy what was written to standard output\n";
    return false;
  }
  out.flush();
  return true;
}

}  // namespace zaqctl
