// SPDX-License-Identifier: Apache-2.0
// The tool objects the component leans on: byte and number helpers, coded
// strings, text and PC file helpers, the cipher envelope, string slicing and
// the clock.
// They are started once per thread (Tools()) and live as long as the thread.
// Formats chosen here are recorded in docs/FORMATS.md; files written by one
// side are read back by the other, so they never change silently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zaq/services/TableKey.h"  // the table file key, published on its own
#include "zaq/services/Types.h"

namespace zaq {

// Coded strings and coded byte blocks: self-delimiting, binary-safe items in
// a byte buffer (the buffer passed as a byte string; positions count from 1).
class CodeTools {
 public:
  TB CodeText(const std::string& text) const;
  TB CodeTB(const TB& bytes) const;
  // Each decoder reads the item at `position` and moves it past the item;
  // a truncated item is the run-time failure, never a read past the end.
  std::string BufferDecodeChaine(const std::string& buffer, std::int32_t& position) const;
  std::string BufferDecodeChaineZAQASCII(const std::string& buffer, std::int32_t& position) const;
  TB BufferDecodeTBasTB(const std::string& buffer, std::int32_t& position) const;
};

class StandardTools {
 public:
  // high × 256 + low.
  std::int32_t BytesToLong(std::uint8_t high, std::uint8_t low) const;
  // The high and low byte of a value 0..65535 (others: run-time failure 6).
  std::uint8_t High(std::int32_t value) const;
  std::uint8_t Low(std::int32_t value) const;
  // Text at the 0-based `position` up to the first NUL or the end of `tb`.
  std::string GetStringFromTB(const TB& tb, std::int32_t position) const;
  // Appends the text's bytes and one NUL, the form GetStringFromTB reads.
  void AddStringtoTB(TB& tb, const std::string& text) const;
  TB StringtoTB(const std::string& text) const;
  // String lists: every item is followed by a carriage return.
  void GetFromStringList(std::string& list, std::string& item) const;
  void AddToStringList(std::string& list, const std::string& item) const;
  // Seconds since an arbitrary start, and the seconds elapsed since `start`.
  double GetTime() const;
  double GetTimeDiff(double start) const;
  const CodeTools& Code() const { return code_; }

 private:
  CodeTools code_;
};

class FileToolsObject {
 public:
  // Removes comments; see docs/FORMATS.md for the syntax.
  bool VirerComment(const std::string& input, std::string& output) const;
  // Hands over the next non-blank line at the 1-based `position` and moves
  // the position past it; false at the end of the text.
  bool GetLine(const std::string& text, std::int32_t& position, std::string& line) const;
  std::string ConvertSpaceTab(const std::string& text) const;
  std::string ClearStartEndSpaces(const std::string& text) const;
  // Deflate, then authenticated encryption with a key derived from `key`.
  TB ZipAndCrypt(const TB& data, const std::string& key) const;
  // The same envelope with a nonce derived from the key and the plain text
  // instead of a random one: the same text under the same key always gives
  // the same bytes (which also tells that two such envelopes hold one text).
  TB ZipAndCryptRepeatable(const TB& data, const std::string& key) const;
  // The inverse; an empty array for a wrong key or a damaged or foreign input.
  TB DeCryptAndDeZip(const TB& data, const std::string& key) const;
  // PC files. Results are 0 or a ZAQ_E_PC_* code; writes replace the file
  // atomically, so a failed write leaves the old file whole.
  Result FileSaveBin(const std::string& path, const TB& data) const;
  Result FileSaveTxt(const std::string& path, const std::string& text) const;
  Result FullFileReadBin(const std::string& path, TB& data) const;
  Result FullFileReadText(const std::string& path, std::string& text) const;
  std::string ExtractFileName(const std::string& path) const;
  std::string ExtractFileNameWithoutExt(const std::string& path) const;
  std::string ExtractDir(const std::string& path) const;
  bool DirExists(const std::string& path) const;
  bool FileExists(const std::string& path) const;
  // Removes a file; a file that is not there is no failure. 0 or ZAQ_E_PC_IO.
  Result FileDelete(const std::string& path) const;
  // Creates a folder and its missing parents; 0 or a ZAQ_E_PC_* code.
  Result MakeDir(const std::string& path) const;
  // Makes the names in a folder durable (what renames and writes did to
  // it); a file system that cannot sync a folder is no failure. 0 or
  // ZAQ_E_PC_IO.
  Result SyncFolder(const std::string& path) const;
};

// A run of PC file writes made durable together. While one lives on a
// thread, FileSaveBin and FileSaveTxt on that thread still sync each file
// before it takes its name, but leave the sync of its folder to Sync(),
// which syncs each folder written to once. Other threads, and writes after
// it ends, sync their folder at once as before. One that ends without
// Sync() syncs what is left all the same, and drops the failure.
class FolderSyncBatch {
 public:
  FolderSyncBatch();
  ~FolderSyncBatch();
  FolderSyncBatch(const FolderSyncBatch&) = delete;
  FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;
  // Syncs the folders written to since the last Sync(); 0 or ZAQ_E_PC_IO
  // (the first failure; every folder is tried).
  Result Sync();
  // The folder of a write that just took its name, to be synced later.
  void Add(const std::string& folder);

 private:
  std::vector<std::string> folders_;
  FolderSyncBatch* outer_;
};

class ZAQStringObject {
 public:
  // `length` bytes from the 0-based `start` (run-time failure 9 past the end).
  TB MidTB(const TB& tb, std::int32_t start, std::int32_t length) const;
  TB CatTB(const TB& first, const TB& second) const;
  TB Str2TB(const std::string& text) const;
  std::string TB2Str(const TB& tb) const;
  // 1-based slicing of texts and byte arrays, as far as the value goes.
  std::string MidUniversel(const std::string& value, std::int32_t start, std::int32_t length) const;
  TB MidUniversel(const TB& value, std::int32_t start, std::int32_t length) const;
  std::string LeftUniversel(const std::string& value, std::int32_t length) const;
  TB LeftUniversel(const TB& value, std::int32_t length) const;
  std::string RightUniversel(const std::string& value, std::int32_t length) const;
  TB RightUniversel(const TB& value, std::int32_t length) const;
  std::int32_t LenUniversel(const std::string& value) const;
  std::int32_t LenUniversel(const TB& value) const;
  // Replaces each character of `set` in `text` by a blank.
  std::string ReplaceChr(const std::string& text, const std::string& set) const;
};

// A calendar date and time of day, as the unit's records keep them.
struct ZAQDateTime {
  int Year = 0;    // four digits
  int Month = 0;   // 1..12
  int Day = 0;     // 1..31
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  int Second = 0;  // 0..60
};

// The clock: the present local date and time. Everything above the
// services asks this object, never the system clock, so that a test can
// stand a fixed or moving clock in its place (SetClock).
class ZAQTimeObject {
 public:
  ZAQDateTime Now() const;
  // Now() answers with `clock` from here on; an empty function gives the
  // system clock back.
  void SetClock(std::function<ZAQDateTime()> clock) { clock_ = std::move(clock); }

 private:
  std::function<ZAQDateTime()> clock_;
};

// In place of the closed conversion library: little-endian.
std::int16_t TBtoWord(const TB& bytes);
std::int32_t TBtoLong(const TB& bytes);

// "0x0C": the low byte of `value` in upper-case hexadecimal, as messages
// name a flag, a page or a location.
std::string ByteHex(unsigned value);

// The tool objects of the calling thread, started on first use.
struct ToolSet {
  std::shared_ptr<ZAQStringObject> CZAQString;
  std::shared_ptr<ZAQTimeObject> CZAQTime;
  std::shared_ptr<StandardTools> Standard;
  std::shared_ptr<FileToolsObject> FileTools;
};
const ToolSet& Tools();

// Hands out the tool object named "Component.Class" ("KZN_StandardTools.Standard",
// "KZN_StandardTools.FileTools", "ZAQString.CZAQString", "ZAQTime.CZAQTime");
// nullptr for any other identifier.
std::shared_ptr<void> CreateSiblingObject(const std::string& identifier);

// The profiling trace: written to stderr only when ZAQ_TRACE is set.
bool TraceEnabled();
void Trace(const std::string& line);

// CRC-32 (IEEE), for our own file formats.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace zaq
