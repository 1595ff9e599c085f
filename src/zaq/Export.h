// SPDX-License-Identifier: Apache-2.0
// What the zaq library publishes. The library is built with hidden
// visibility: only the classes and functions marked ZAQ_API are exported
// from libzaq.so, and a host links with those alone. In the static
// libraries the mark changes nothing.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZAQ_API __attribute__((visibility("default")))
#else
#define ZAQ_API
#endif
