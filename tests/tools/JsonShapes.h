// SPDX-License-Identifier: Apache-2.0
// The shapes docs/JSON.md gives of zaqctl's JSON documents, and the check
// of a document against one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace zaq::testing {

using json = nlohmann::json;
using Shapes = std::map<std::string, json>;

// The shapes of docs/JSON.md (or another document of docs/): each block opened by "```shape NAME".
inline Shapes ReadShapes(const char* document = "JSON.md") {
  // Three steps up from tests/tools/JsonShapes.h lead to the directory that holds docs. If the
  // file cannot be opened, the check below fails and the result is an empty map.
  const auto file = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / document;
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  Shapes shapes;
  std::string line, name, body;
  bool inside = false;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test. The prefix is 9 characters long, so substr(9) is the
    // name. Other fenced blocks are passed over.
    if (!inside && line.rfind("```shape ", 0) == 0) {
      name = line.substr(9);
      body.clear();
      inside = true;
    } else if (inside && line == "```") {
      inside = false;
      // A name given twice fails the test, yet reading goes on and the later block replaces the
      // earlier.
      EXPECT_EQ(shapes.count(name), 0u) << "shape given twice: " << name;
      try {
        shapes[name] = json::parse(body);
      } catch (const json::exception& e) {
        ADD_FAILURE() << "shape " << name << " does not parse: " << e.what();
      }
    } else if (inside) {
      body += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "the block of shape " << name << " is not closed";
  return shapes;
}

// Declared ahead because the two functions call each other: Mismatch asks IsType about a leaf, and
// IsType goes back to Mismatch for a type "@NAME".
inline bool IsType(const nlohmann::json& value, const std::string& type, const Shapes& shapes, std::string& why);

// Empty when `value` has `shape`, else where (`at`) and how it differs.
inline std::string Mismatch(const json& value, const json& shape, const Shapes& shapes, const std::string& at) {
  // Fields are compared both ways, so a missing field and an extra one are both errors; the shape
  // language has no optional fields.
  if (shape.is_object()) {
    if (!value.is_object()) return at + ": not an object: " + value.dump();
    for (const auto& [key, sub] : shape.items()) {
      if (!value.contains(key)) return at + ": no field " + key;
      if (std::string why = Mismatch(value[key], sub, shapes, at + "." + key); !why.empty()) return why;
    }
    for (const auto& [key, sub] : value.items())
      if (!shape.contains(key)) return at + ": a field the shape does not have: " + key;
    return "";
  }
  // An empty array in a shape demands an empty array. Otherwise its first element is the shape of
  // every item, and an empty value passes.
  if (shape.is_array()) {
    if (!value.is_array()) return at + ": not an array: " + value.dump();
    if (shape.empty()) return value.empty() ? "" : at + ": not empty";
    for (std::size_t i = 0; i < value.size(); ++i)
      if (std::string why = Mismatch(value[i], shape[0], shapes, at + "[" + std::to_string(i) + "]"); !why.empty())
        return why;
    return "";
  }
  // A leaf is a string of alternatives split at '|', and the first that fits wins. For
  // "null|@entry" the bar is at 4, so "null" is tried, then start becomes 5 and "@entry" runs to
  // the end. A leaf that is no string makes get throw.
  std::string alternatives = shape.get<std::string>(), why;
  for (std::size_t start = 0;;) {
    const std::size_t bar = alternatives.find('|', start);
    const std::string type = alternatives.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    std::string inner;
    if (IsType(value, type, shapes, inner)) return "";
    // Plain types give no reason of their own; a named shape does, and its inner path is added to
    // the message.
    if (!inner.empty()) why += "; as " + type + ": " + inner;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return at + ": " + value.dump().substr(0, 80) + " is not " + alternatives + why;
}

inline bool Matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

inline bool IsType(const json& value, const std::string& type, const Shapes& shapes, std::string& why) {
  if (!type.empty() && type[0] == '@') {
    const auto it = shapes.find(type.substr(1));
    if (it == shapes.end()) {
      why = "no shape " + type.substr(1);
      return false;
    }
    why = Mismatch(value, it->second, shapes, type);
    return why.empty();
  }
  if (!type.empty() && type[0] == '=') return value.is_string() && value.get<std::string>() == type.substr(1);
  if (type == "any") return true;
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "integer") return value.is_number_integer();
  // Parsed non-negative numbers are unsigned already; the second test admits a signed number built
  // in code, such as an int of 5.
  if (type == "unsigned") return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
  if (type == "address")
    return value.is_number_integer() && value.get<long long>() >= 0 && value.get<long long>() <= 0xFFFF;
  if (!value.is_string()) return false;
  const std::string text = value.get<std::string>();
  if (type == "string" || type == "version") return true;
  // Whole pairs of upper-case digits: "0A" and "" pass, "0a" and "A" do not.
  if (type == "hex") return Matches(text, "([0-9A-F]{2})*");
  // Checks the layout of the digits, not the calendar: month 99 would pass.
  if (type == "date") return Matches(text, "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
  if (type == "time") return Matches(text, "[0-9]{2}:[0-9]{2}:[0-9]{2}");
  if (type == "day") return Matches(text, "(Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day");
  why = "no type " + type;
  return false;
}

}  // namespace zaq::testing
