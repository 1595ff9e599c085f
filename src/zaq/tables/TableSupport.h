// SPDX-License-Identifier: Apache-2.0
// What the password, action and scheduler tables share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zaq/frame/MachineLink.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/frame/Variant.h"
#include "zaq/services/Tools.h"

namespace zaq::tables {

// The Machine's description store; run-time failure 91, naming `owner`,
// when there is none.
std::shared_ptr<PCInfo> DescriptionOf(const MachineLink& machine, const char* owner);

// True for a hardware type of 0, which selects a table's oldest format. A
// missing key, or one that is no number, is not 0.
bool IsZero(const Variant& value);

// The format version of a table: the description's `versionKey` when it
// holds one; otherwise version 0 when the hardware type is 0 and version 1
// else, after the matching built-in description has been written by
// `defaultV0` / `defaultV1` (whose failure is returned).
Result ChooseVersion(PCInfo& info, const char* versionKey, std::int16_t& version,
                     const std::function<Result()>& defaultV0, const std::function<Result()>& defaultV1);
// For code that works on a table's unit layout directly: 0 when the table is
// of version 1 (chosen as ChooseVersion does), else ZAQ_E_UNSUPPORTED, not
// reported; a unit of hardware type 0 without the key is of version 0.
Result RequireVersionOne(PCInfo& info, const char* versionKey, const std::function<Result()>& defaultV1);

// Splits a line form at ';' into exactly `n` parts; the last keeps any
// further ';', missing parts are empty.
std::vector<std::string> SplitFields(const std::string& line, std::size_t n);

// Image texts end their lines with CR; a LF that an editor added is dropped.
void RemoveLineFeeds(std::string& text);

// Why `text` would not read back from a table's image or line form, or ""
// when it would: CR ends an image line, a LF is dropped on reading, and
// inside a line form (`field`) ';' parts the fields.
std::string LineFault(const std::string& text, bool field);

// The PC file image of a table's image text: compressed and sealed with
// `key`, the table file key of the table's Machine. Opening replaces the
// image by its plain bytes (empty when it does not open), which the callers
// hand back, and gives them as text.
TB SealImageText(const std::string& text, const std::string& key);
std::string OpenImageText(TB& image, const std::string& key);

// The PC file image of a table whose image text `imageText` gives, sealed
// with `key`; when it gives none, its failure, and an image of one zero byte.
Result SealImage(const std::function<Result(std::string&)>& imageText, const std::string& key, TB& image);

// Thrown by a table's image reader for a line that is missing or malformed.
struct MalformedImage {};

// The lines of an image text, LFs dropped: Next() takes the next line off
// the front (NextLine), and throws MalformedImage when none is left.
class ImageLines {
 public:
  explicit ImageLines(std::string text);
  std::string& Next();

 private:
  std::string text_;
  std::string line_;
};

// Reads an image text with `read`, which takes its lines from ImageLines.
// A malformed image (a line missing, or MalformedImage thrown by `read`) is
// ZAQ_E_BAD_TEXT, reported with no text through `raise`; otherwise what
// `read` returns.
Result ReadImageText(std::string text, const std::function<Result(ImageLines&)>& read,
                     const std::function<Result(Result, const std::string&)>& raise);

// A table's PC file image kept in a PC file: `SaveToFile` of the table, then
// the file write; the file read, then `LoadFromFile`.
template <typename Table>
Result SaveImageToPCFile(Table& table, const std::string& path) {
  TB image;
  if (Result r = table.SaveToFile(image); r != 0) return r;
  return Tools().FileTools->FileSaveBin(path, image);
}

template <typename Table>
Result LoadImageFromPCFile(Table& table, const std::string& path) {
  TB image;
  if (Result r = Tools().FileTools->FullFileReadBin(path, image); r != 0) return r;
  return table.LoadFromFile(image);
}

}  // namespace zaq::tables
