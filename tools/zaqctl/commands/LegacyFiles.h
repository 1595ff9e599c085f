// SPDX-License-Identifier: Apache-2.0
// zaqctl files and fat on a unit of the legacy generation, whose PC files
// lie in the flat table: at most 50 files without folders, names of at most
// 10 characters stored in upper case, no flags, and no way to delete one
// file (only the whole table can be emptied).
#pragma once

#include <iosfwd>
#include <string>

#include "zaqctl/session/Session.h"

namespace zaqctl::legacy {

// Each runs after Session::Identify, on the unit's PC file table; `path` is
// a unit path as the files commands take it ("\VARSTAB").
int List(Session& session, std::ostream& out, std::ostream& err);
int Tree(Session& session, std::ostream& out, std::ostream& err);
int Get(Session& session, const std::string& path, const std::string& pcOut, std::ostream& out,
        std::ostream& err);
int Put(Session& session, const std::string& local, const std::string& path, bool replace, std::ostream& out,
        std::ostream& err);
int RemoveFile(Session& session, const std::string& path, std::ostream& err);
int MakeFolder(Session& session, const std::string& path, std::ostream& out, std::ostream& err);
int RemoveFolder(Session& session, const std::string& path, std::ostream& out, std::ostream& err);
// The table's layout and the configuration checks, with the three version
// texts; exit status 1 when a check fails.
int Check(Session& session, std::ostream& out, std::ostream& err);

// fat show / fat format on a flat table at any location (no identification).
int Show(Session& session, std::uint8_t loc, std::ostream& out, std::ostream& err);
int Format(Session& session, std::uint8_t loc, std::ostream& out, std::ostream& err);

}  // namespace zaqctl::legacy
