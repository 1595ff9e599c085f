// SPDX-License-Identifier: Apache-2.0
// Where a unit server listens and where a network link connects: a host
// (a name, an IPv4 address or an IPv6 address) and a TCP port.
#pragma once

#include <cstdint>
#include <string>

#include "zaq/services/Types.h"

namespace zaq::net {

// The port of a unit server when an address names none.
constexpr std::uint16_t kDefaultPort = 7410;

struct Endpoint {
  std::string host;
  std::uint16_t port = kDefaultPort;
  // "127.0.0.1:7410", "[::1]:7410", "unit-3.example:7410".
  std::string Text() const;
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT", each with or without a
// leading "zaq://". 0, or ZAQ_E_BAD_TEXT with `error`.
Result ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error);

}  // namespace zaq::net
