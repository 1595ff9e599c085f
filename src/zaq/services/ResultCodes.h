// SPDX-License-Identifier: Apache-2.0
// Every result code the component, its device links and its host tools use,
// named once with its meaning. Callers test a result only for being 0; the
// names and meanings are for people reading a report.
#pragma once

#include <cstdint>
#include <string>

#include "zaq/Export.h"
#include "zaq/services/Types.h"

namespace zaq {

constexpr Result Code(std::uint32_t value) { return static_cast<Result>(value); }

// Device link.
constexpr Result ZAQ_E_LINK_TIMEOUT = Code(0x80040001);
constexpr Result ZAQ_E_LINK_ADDRESS = Code(0x80040002);
constexpr Result ZAQ_E_LINK_NO_ITEM = Code(0x80040003);
constexpr Result ZAQ_E_LINK_LIMIT = Code(0x80040004);
constexpr Result ZAQ_E_LINK_REQUEST = Code(0x80040005);
constexpr Result ZAQ_E_LINK_FAULT = Code(0x80040006);
constexpr Result ZAQ_E_READ_REFUSED = Code(0x80040007);
// File tables.
constexpr Result ZAQ_E_NO_FOLDER_SLOT = Code(0x80040009);
constexpr Result ZAQ_E_FOLDER_EXISTS = Code(0x8004000A);
constexpr Result ZAQ_E_NO_FOLDER = Code(0x8004000B);
constexpr Result ZAQ_E_NO_FILE_SLOT = Code(0x8004000D);
constexpr Result ZAQ_E_NO_ROOM = Code(0x8004000E);
constexpr Result ZAQ_E_FORMAT = Code(0x80040015);
constexpr Result ZAQ_E_NO_FILE = Code(0x80040016);
constexpr Result ZAQ_E_FILE_EXISTS = Code(0x80040017);
// Identification and descriptions.
constexpr Result ZAQ_E_UNIDENTIFIED = Code(0x80040019);
// Preset and settings buffers.
constexpr Result ZAQ_E_BUFFER_VERSION = Code(0x8004001A);
constexpr Result ZAQ_E_BAD_BUFFER = Code(0x8004001B);
constexpr Result ZAQ_E_NO_FACTORY = Code(0x8004001D);
// Variables.
constexpr Result ZAQ_E_BAD_VAR_TABLE = Code(0x80040021);
constexpr Result ZAQ_E_PAGE_LIST = Code(0x80040022);
constexpr Result ZAQ_E_NO_VARIABLE = Code(0x80040023);
// Tables.
constexpr Result ZAQ_E_NO_PASSWORD = Code(0x80040030);
constexpr Result ZAQ_E_UNSUPPORTED = Code(0x80041001);
constexpr Result ZAQ_E_NO_MEMORY = Code(0x80041006);
constexpr Result ZAQ_E_INCONSISTENT = Code(0x80041007);
constexpr Result ZAQ_E_BAD_TEXT = Code(0x8004100C);
constexpr Result ZAQ_E_INCOMPATIBLE = Code(0x80042002);
// PC files (host file tools).
constexpr Result ZAQ_E_PC_NOT_FOUND = Code(0x80043001);
constexpr Result ZAQ_E_PC_IO = Code(0x80043002);
constexpr Result ZAQ_E_PC_TOO_LARGE = Code(0x80043003);
// Network link and unit server (src/zaq/net, src/zaq/server). A link that
// drops or answers late gives ZAQ_E_LINK_TIMEOUT like any device link; these
// say why a connection could not be made or served.
constexpr Result ZAQ_E_NET_CONNECT = Code(0x80044001);
constexpr Result ZAQ_E_NET_AUTH = Code(0x80044002);
constexpr Result ZAQ_E_NET_BUSY = Code(0x80044003);
constexpr Result ZAQ_E_NET_PROTOCOL = Code(0x80044004);
constexpr Result ZAQ_E_NET_SERVE = Code(0x80044005);
constexpr Result ZAQ_E_NET_FULL = Code(0x80044006);
constexpr Result ZAQ_E_NET_KEY_OPEN = Code(0x80044007);

struct ZAQ_API CodeInfo {
  Result code;
  const char* name;
  const char* meaning;
};

// The entry for `code`, or nullptr when the code is not one of ours.
// Run-time failure numbers (6, 9, 13, 91, ...) have entries too.
ZAQ_API const CodeInfo* FindCodeInfo(Result code);

// "0x80040019" for a code of the 0x8004 family, the decimal number otherwise.
ZAQ_API std::string CodeHex(Result code);

// "ZAQ_E_UNIDENTIFIED (0x80040019): the unit cannot be identified ..." or, for
// a code we do not know, its hexadecimal form alone.
ZAQ_API std::string DescribeCode(Result code);

}  // namespace zaq
