# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT, a C++ source holding the bytes of every file of FILES (a
# ;-list) as the console's assets, named by their file names.
# cmake -DOUTPUT=... -DFILES=... -P EmbedFiles.cmake
set(entries "")
set(arrays "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  set(type "application/octet-stream")
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Made by cmake/EmbedFiles.cmake from tools/zaqctl/console/page: do not edit.
#include <cstring>
#include <string>

#include \"zaqctl/console/Console.h\"

namespace zaqctl {
namespace {
${arrays}
const ConsoleAsset kAssets[] = {
${entries}    {nullptr, nullptr, nullptr, 0},
};
}  // namespace

const ConsoleAsset* FindConsoleAsset(const std::string& name) {
  for (const ConsoleAsset* a = kAssets; a->name != nullptr; ++a)
    if (name == a->name) return a;
  return nullptr;
}

}  // namespace zaqctl
")
# Touched only when it changed, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
