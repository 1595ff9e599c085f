// SPDX-License-Identifier: Apache-2.0
// The version of the library a host runs against, compiled into it.
#include "zaq/Version.h"

namespace zaq {

const char* RuntimeVersion() { return ZAQ_VERSION_TEXT; }

}  // namespace zaq
