// SPDX-License-Identifier: Apache-2.0
// The key of the password, action and scheduler file images of this
// process: the host's override when set, else the setting ZAQ_TABLE_KEY when
// set, else the built-in default. A Machine given a key of its own
// (Machine::TableFileKey) seals with that one instead. Never logged.
#pragma once

#include <string>

#include "zaq/Export.h"

namespace zaq {

ZAQ_API std::string TableFileKey();
ZAQ_API void SetTableFileKey(const std::string& key);  // the host's override, for the whole process
ZAQ_API void ResetTableFileKey();

}  // namespace zaq
