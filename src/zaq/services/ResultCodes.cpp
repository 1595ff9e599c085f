// SPDX-License-Identifier: Apache-2.0
#include "zaq/services/ResultCodes.h"

#include <cstdio>
#include <iterator>

#include "zaq/services/RunTimeError.h"

namespace zaq {
namespace {

// Turns a numeric result code into text a person can read. One constant table pairs each listed
// code with its symbolic name and a one-sentence meaning, and FindCodeInfo is the only function
// that searches it. DescribeCode builds on that lookup and on CodeHex, which formats the bare
// number, so a code without a row still yields a usable message. Nothing here changes after
// compilation, so calls may come in any order and from several threads.
constexpr CodeInfo kCodes[] = {
    {ZAQ_E_LINK_TIMEOUT, "ZAQ_E_LINK_TIMEOUT", "the device link timed out: the unit did not answer in time"},
    {ZAQ_E_LINK_ADDRESS, "ZAQ_E_LINK_ADDRESS", "the device link refused a location or address outside the unit's memory"},
    {ZAQ_E_LINK_NO_ITEM, "ZAQ_E_LINK_NO_ITEM", "the unit does not answer this identification item"},
    {ZAQ_E_LINK_LIMIT, "ZAQ_E_LINK_LIMIT", "the transfer would run past its limit address; nothing was written"},
    {ZAQ_E_LINK_REQUEST, "ZAQ_E_LINK_REQUEST", "the device link refused a malformed request"},
    {ZAQ_E_LINK_FAULT, "ZAQ_E_LINK_FAULT", "the device link failed the transfer"},
    {ZAQ_E_READ_REFUSED, "ZAQ_E_READ_REFUSED", "the unit refused a direct read; the value reads as zeros"},
    {ZAQ_E_NO_FOLDER_SLOT, "ZAQ_E_NO_FOLDER_SLOT", "no free folder slot"},
    {ZAQ_E_FOLDER_EXISTS, "ZAQ_E_FOLDER_EXISTS", "a folder of that name already exists"},
    {ZAQ_E_NO_FOLDER, "ZAQ_E_NO_FOLDER", "a folder of the path is not in the file table"},
    {ZAQ_E_NO_FILE_SLOT, "ZAQ_E_NO_FILE_SLOT", "no free file slot (or preset slot)"},
    {ZAQ_E_NO_ROOM, "ZAQ_E_NO_ROOM", "no room: the data does not fit its slot or pages"},
    {ZAQ_E_FORMAT, "ZAQ_E_FORMAT", "storage format mismatch: not a formatted table, or a format version that is not supported"},
    {ZAQ_E_NO_FILE, "ZAQ_E_NO_FILE", "no such file, no further file, or nothing at the given place"},
    {ZAQ_E_FILE_EXISTS, "ZAQ_E_FILE_EXISTS", "a file of that name already exists"},
    {ZAQ_E_UNIDENTIFIED, "ZAQ_E_UNIDENTIFIED", "the unit cannot be identified, or its description or variable table is missing or malformed"},
    {ZAQ_E_BUFFER_VERSION, "ZAQ_E_BUFFER_VERSION", "preset buffer version not supported"},
    {ZAQ_E_BAD_BUFFER, "ZAQ_E_BAD_BUFFER", "preset or settings buffer not acceptable"},
    {ZAQ_E_NO_FACTORY, "ZAQ_E_NO_FACTORY", "factory preset needed but not available"},
    {ZAQ_E_BAD_VAR_TABLE, "ZAQ_E_BAD_VAR_TABLE", "variable table file not acceptable"},
    {ZAQ_E_PAGE_LIST, "ZAQ_E_PAGE_LIST", "the location list given to a file table read does not match the table header"},
    {ZAQ_E_NO_VARIABLE, "ZAQ_E_NO_VARIABLE", "no such variable, or the variables are not loaded"},
    {ZAQ_E_NO_PASSWORD, "ZAQ_E_NO_PASSWORD", "password not defined"},
    {ZAQ_E_UNSUPPORTED, "ZAQ_E_UNSUPPORTED", "a format version or procedure that this system does not support"},
    {ZAQ_E_NO_MEMORY, "ZAQ_E_NO_MEMORY", "a new file table does not fit in the free memory"},
    {ZAQ_E_INCONSISTENT, "ZAQ_E_INCONSISTENT", "internal inconsistency in a table or record"},
    {ZAQ_E_BAD_TEXT, "ZAQ_E_BAD_TEXT", "malformed text: a PC file image or a text line that does not parse"},
    {ZAQ_E_INCOMPATIBLE, "ZAQ_E_INCOMPATIBLE", "the table on the unit differs from the wanted format or geometry"},
    {ZAQ_E_PC_NOT_FOUND, "ZAQ_E_PC_NOT_FOUND", "the PC file or folder does not exist"},
    {ZAQ_E_PC_IO, "ZAQ_E_PC_IO", "the PC file could not be read or written"},
    {ZAQ_E_PC_TOO_LARGE, "ZAQ_E_PC_TOO_LARGE", "the PC file is larger than this operation accepts"},
    {ZAQ_E_NET_CONNECT, "ZAQ_E_NET_CONNECT", "the unit server cannot be reached"},
    {ZAQ_E_NET_AUTH, "ZAQ_E_NET_AUTH", "authentication failed: client and unit server do not hold the same unit key"},
    {ZAQ_E_NET_BUSY, "ZAQ_E_NET_BUSY", "the unit is in use by another maintenance session"},
    {ZAQ_E_NET_PROTOCOL, "ZAQ_E_NET_PROTOCOL", "the peer does not speak this version of the network protocol"},
    {ZAQ_E_NET_SERVE, "ZAQ_E_NET_SERVE", "the unit server cannot start: its address or its unit image is not available"},
    {ZAQ_E_NET_FULL, "ZAQ_E_NET_FULL", "the unit server turned the connection away: too many connections are in progress; try again"},
    {ZAQ_E_NET_KEY_OPEN, "ZAQ_E_NET_KEY_OPEN", "the unit key file is open to its group or others; only its owner may read it (chmod 600)"},
    {kRtInvalidCall, "RT_INVALID_CALL", "run-time failure: invalid procedure call or argument"},
    {kRtOverflow, "RT_OVERFLOW", "run-time failure: a value does not fit its type (overflow)"},
    {kRtOutOfMemory, "RT_OUT_OF_MEMORY", "run-time failure: out of memory"},
    {kRtSubscript, "RT_SUBSCRIPT", "run-time failure: subscript or position out of range"},
    {kRtTypeMismatch, "RT_TYPE_MISMATCH", "run-time failure: a value of the wrong kind (type mismatch)"},
    {kRtObjectNotSet, "RT_OBJECT_NOT_SET", "run-time failure: an object reference that is not set"},
    {kRtInvalidUseOfNull, "RT_INVALID_USE_OF_NULL", "run-time failure: a null value where a value is needed"},
};

}  // namespace

// Returns a pointer into the constant table, so the caller must not free it and it stays valid for
// the whole run. The result is null for a code without a row, and kOk has none, so callers test
// the pointer before using it.
const CodeInfo* FindCodeInfo(Result code) {
  // The scan goes from the top and stops at the first match: if two rows had the same code, the
  // later one would never be found. Row order has no other effect.
  for (const auto& info : kCodes)
    if (info.code == code) return &info;
  return nullptr;
}

std::string CodeHex(Result code) {
  // The longest output is "0x" with eight digits, 10 characters and the terminator, so 16 bytes
  // cannot truncate it.
  char text[16];
  // The unsigned view makes a negative code compare as a large number, so it takes the hexadecimal
  // branch: -1 becomes 0xFFFFFFFF.
  const auto value = static_cast<std::uint32_t>(code);
  // Values that fit in 16 bits print in decimal, larger ones as eight padded hex digits: 65535
  // gives "65535", 65536 gives "0x00010000".
  if (value >= 0x10000u)
    std::snprintf(text, sizeof text, "0x%08X", value);
  else
    std::snprintf(text, sizeof text, "%u", value);
  // The return builds a std::string from the local array, so no pointer to the stack escapes.
  return text;
}

// A listed code gives "NAME (number): meaning". The number takes whichever form CodeHex picks,
// decimal or hexadecimal.
std::string DescribeCode(Result code) {
  const CodeInfo* info = FindCodeInfo(code);
  // This exit must come before info is dereferenced below. With no row for 70000, the text would
  // be "0x00011170 (unknown code)".
  if (info == nullptr) return CodeHex(code) + " (unknown code)";
  // Starting from a std::string makes each + join text and copies the table's words, so the result
  // does not depend on the row.
  return std::string(info->name) + " (" + CodeHex(code) + "): " + info->meaning;
}

}  // namespace zaq
