// SPDX-License-Identifier: Apache-2.0
#include "zaq/tables/TableSupport.h"

#include <string>
#include <utility>

#include "zaq/frame/NumberText.h"
#include "zaq/frame/TextLines.h"
#include "zaq/services/ResultCodes.h"

namespace zaq::tables {

std::shared_ptr<PCInfo> DescriptionOf(const MachineLink& machine, const char* owner) {
  auto info = machine.Info();
  if (!info) throw RunTimeError(kRtObjectNotSet, std::string(owner) + ": no description store");
  return info;
}

bool IsZero(const Variant& value) {
  switch (value.kind()) {
    case Variant::Kind::Null:
    case Variant::Kind::Bytes:
    case Variant::Kind::List:
      return false;
    default:
      break;
  }
  try {
    return value.AsLong() == 0;
  } catch (const RunTimeError&) {
    return false;
  }
}

Result ChooseVersion(PCInfo& info, const char* versionKey, std::int16_t& version,
                     const std::function<Result()>& defaultV0, const std::function<Result()>& defaultV1) {
  const Variant v = info.Value(versionKey);
  if (!v.IsNull()) {
    version = RoundToInt16(LeadingNumber(v.AsText()));
    return 0;
  }
  if (IsZero(info.Value("HardType"))) {
    version = 0;
    return defaultV0();
  }
  version = 1;
  return defaultV1();
}

Result RequireVersionOne(PCInfo& info, const char* versionKey, const std::function<Result()>& defaultV1) {
  std::int16_t version = 0;
  if (Result r = ChooseVersion(info, versionKey, version, [] { return ZAQ_E_UNSUPPORTED; }, defaultV1); r != 0)
    return r;
  return version == 1 ? 0 : ZAQ_E_UNSUPPORTED;
}

std::vector<std::string> SplitFields(const std::string& line, std::size_t n) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < n) {
    const std::size_t semicolon = line.find(';', start);
    if (semicolon == std::string::npos) break;
    parts.push_back(line.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  parts.push_back(line.substr(start));
  parts.resize(n);
  return parts;
}

void RemoveLineFeeds(std::string& text) { std::erase(text, '\n'); }

std::string LineFault(const std::string& text, bool field) {
  if (text.find('\r') != std::string::npos) return "holds a CR, which ends an image line";
  if (text.find('\n') != std::string::npos) return "holds a LF, which an image drops";
  if (field && text.find(';') != std::string::npos) return "holds ';', which parts the fields of a line";
  return {};
}

TB SealImageText(const std::string& text, const std::string& key) {
  return Tools().FileTools->ZipAndCrypt(BytesOf(text), key);
}

std::string OpenImageText(TB& image, const std::string& key) {
  image = Tools().FileTools->DeCryptAndDeZip(image, key);
  return TextOf(image);
}

Result SealImage(const std::function<Result(std::string&)>& imageText, const std::string& key, TB& image) {
  std::string text;
  if (Result r = imageText(text); r != 0) {
    image.assign(1, 0);
    return r;
  }
  image = SealImageText(text, key);
  return 0;
}

ImageLines::ImageLines(std::string text) : text_(std::move(text)) { RemoveLineFeeds(text_); }

std::string& ImageLines::Next() {
  if (!NextLine(text_, line_)) throw MalformedImage{};
  return line_;
}

Result ReadImageText(std::string text, const std::function<Result(ImageLines&)>& read,
                     const std::function<Result(Result, const std::string&)>& raise) {
  ImageLines lines(std::move(text));
  try {
    return read(lines);
  } catch (const MalformedImage&) {
    return raise(ZAQ_E_BAD_TEXT, "");
  }
}

}  // namespace zaq::tables
