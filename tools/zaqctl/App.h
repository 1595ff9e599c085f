// SPDX-License-Identifier: Apache-2.0
// zaqctl: the command-line host. It owns the connection to a unit (a built-in
// demo unit or a unit image file), hands the component a device link and an
// error sink, and turns each service into a subcommand.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zaqctl {

// Runs one command line; output goes to `out`, failures and progress to
// `err`; secrets asked for are read from `in` (the terminal, without echo,
// when `in` is the standard input of a terminal).
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in);
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int Main(int argc, char** argv);

class Session;
// Runs one command (its words and arguments, without "zaqctl" and without
// global options) on a session that stays open: the console's requests.
int RunOn(Session& session, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          std::istream& in);
// Run, on `shared` when it is set.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::istream& in, Session* shared);

}  // namespace zaqctl
