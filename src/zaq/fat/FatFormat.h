// SPDX-License-Identifier: Apache-2.0
// Constants of the current file table format, shared by its readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zaq::fatformat {

constexpr std::uint8_t kPageMarker = 0x83;
constexpr std::uint8_t kEndMarker = 0xAA;
// The header page's end byte while a packing change is under way: the table
// still loads, and reads as damaged until the change is completed.
constexpr std::uint8_t kChangeMark = 0xA5;
constexpr std::uint8_t kUsedMarker = 0x83;
constexpr std::uint8_t kFreeMarker = 0xFF;
constexpr std::int32_t kPageHeaderLen = 18;
constexpr std::int32_t kEndAdr = 0xFFFF;
constexpr std::int32_t kDataLimit = 0xFFFE;
constexpr std::int32_t kNoParent = 0xFFFF;
constexpr std::size_t kDirNameField = 25;
constexpr std::size_t kFileNameField = 39;
constexpr std::size_t kFileNameOffset = 16;
constexpr std::size_t kOtherInfoOffset = 55;
constexpr std::size_t kKeyField = 15;

}  // namespace zaq::fatformat
