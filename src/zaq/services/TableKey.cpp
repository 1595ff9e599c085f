// SPDX-License-Identifier: Apache-2.0
// The process's table file key. A file of its own, so that a program that
// links libzaq.so and a static library of the services beside it (the
// simulated unit, the network link) takes these from libzaq.so alone: the
// key a host sets is then the one the library's tables see.
#include "zaq/services/TableKey.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace zaq {

namespace {

constexpr const char* kTableKeyVariable = "ZAQ_TABLE_KEY";
constexpr const char* kDefaultTableKey = "Mauve Kettle Orchard";

std::mutex& KeyMutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& KeyOverride() {
  static std::optional<std::string> key;
  return key;
}

}  // namespace

std::string TableFileKey() {
  {
    std::lock_guard<std::mutex> lock(KeyMutex());
    if (KeyOverride()) return *KeyOverride();
  }
  const char* env = std::getenv(kTableKeyVariable);
  if (env != nullptr && env[0] != '\0') return env;
  return kDefaultTableKey;
}

void SetTableFileKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(KeyMutex());
  KeyOverride() = key;
}

void ResetTableFileKey() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  KeyOverride().reset();
}

}  // namespace zaq
