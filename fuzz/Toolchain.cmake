# SPDX-License-Identifier: Apache-2.0
# The fuzz build (make fuzz): Debian's clang, every object instrumented for
# libFuzzer's coverage and checked by AddressSanitizer and UBSan, which stop
# at the first fault. The fuzz targets add -fsanitize=fuzzer when they link.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-unknown-warning-option")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fsanitize=address,undefined")
