// SPDX-License-Identifier: Apache-2.0
// Prints the version of the zaq library it runs against beside the one it
// was compiled with, and fails when they differ.
#include <cstdio>
#include <cstring>

#include <zaq/Version.h>

int main() {
  const char* loaded = zaq::RuntimeVersion();
  std::printf("compiled with %s, running %s\n", zaq::kVersionText, loaded);
  return loaded != nullptr && std::strcmp(loaded, zaq::kVersionText) == 0 ? 0 : 1;
}
