// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/App.h"

// Hands the command line to zaqctl::Main and exits with its result.
int main(int argc, char** argv) { return zaqctl::Main(argc, argv); }
