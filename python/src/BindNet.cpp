// SPDX-License-Identifier: Apache-2.0
// A unit on the network: the network device link a script hands its
// Machine in place of a simulated unit, and the unit server that serves an
// image file (for scripts that test against a served unit).
#include <cstdlib>
#include <memory>

#include "Support.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/net/NetLink.h"
#include "zaq/net/UnitKey.h"
#include "zaq/server/UnitServer.h"

namespace zaqpy {

using zaq::net::NetLink;
using zaq::net::UnitServer;

namespace {

// The key from a key file, from a key file's text, or from $ZAQ_UNIT_KEY;
// ValueError saying why (never with the key).
zaq::net::UnitKey KeyOf(const py::object& keyFile, const py::object& key) {
  // The sources have a fixed precedence: a key file beats key text, and key text beats the
  // environment. A source that is given but fails ends in the ValueError below; the next one is
  // not tried, so a bad key file is not masked by a good variable.
  zaq::net::UnitKey found;
  std::string why;
  zaq::Result r;
  if (!keyFile.is_none()) {
    r = zaq::net::ReadKeyFile(py::cast<Path>(keyFile).bytes, found, why);
  } else if (!key.is_none()) {
    r = zaq::net::KeyFromText(py::cast<std::string>(key), found, why);
  } else if (const char* text = std::getenv("ZAQ_UNIT_KEY"); text && *text) {
    // A variable that is set but empty counts as not set, so it falls through to the message
    // naming the three ways to give a key.
    r = zaq::net::KeyFromText(text, found, why);
  } else {
    throw py::value_error("no unit key: give key_file, key, or the key line in ZAQ_UNIT_KEY");
  }
  // One of the three readers has set r by now, because the branch without a source has already
  // thrown.
  if (r != 0) throw py::value_error("no unit key: " + why);
  return found;
}

// Turns seconds from a script into whole milliseconds for the options of Connect and Open.
std::chrono::milliseconds Milliseconds(double seconds) {
  // Written as a negated comparison so that NaN is refused too, since NaN fails every ordering
  // test. The upper bound of one day keeps the cast below well in range, at 86400000 at most.
  if (!(seconds >= 0) || seconds > 86400) throw py::value_error("a time of 0 to 86400 seconds");
  // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest millisecond:
  // 0.0016 s gives 1.6 + 0.5 = 2.1, so 2 ms, while 0.0004 s gives 0.9, so 0.
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
}

}  // namespace

void BindNet(py::module_& m) {
  m.def(
      "make_key_file",
      [](const Path& path) {
        zaq::net::UnitKey key;
        std::string why;
        if (zaq::net::MakeKeyFile(path.bytes, key, why) != 0) throw py::value_error(why);
      },
      py::arg("path"), "Writes a new unit key file (owner-only); an existing file is never replaced (ValueError).");
  py::class_<zaq::net::BusyInfo>(m, "BusyInfo", "Who holds a busy served unit, as its server says.")
      .def_readonly("holder", &zaq::net::BusyInfo::holder, "The name of the client holding the unit (str).")
      .def_readonly("address", &zaq::net::BusyInfo::address, "The address the holder connected from (str).")
      .def_readonly("since", &zaq::net::BusyInfo::since, "When the holder's session began, in seconds since 1970 UTC (int).")
      .def("__str__", &zaq::net::BusyInfo::Text);

  py::class_<NetLink, std::shared_ptr<NetLink>> links(
      m, "NetLink", py::is_final(),
      "A device link to a unit served over the network (zaqctl serve, zaq.UnitServer): hand it to "
      "Machine.Protocole as a zaq.SimUnit. A call without an answer in time, or a dropped connection, ends "
      "the link: that call and the later transfers give ZAQ_E_LINK_TIMEOUT and LastError() says why.");
  links.def(py::init<>(), "Makes a new, empty object.")
      .def(
          "Connect",
          [](NetLink& link, const std::string& address, py::object key_file, py::object key, double timeout,
             double wait, const std::string& client) {
            zaq::net::NetLinkOptions options;
            options.address = address;
            options.key = KeyOf(key_file, key);
            options.timeout = Milliseconds(timeout);
            options.wait = Milliseconds(wait);
            options.clientName = client;
            zaq::Result r;
            {
              py::gil_scoped_release unlocked;
              r = link.Connect(options);
            }
            return CodeOut(r);
          },
          py::arg("address"), py::kw_only(), py::arg("key_file") = py::none(), py::arg("key") = py::none(),
          py::arg("timeout") = 5.0, py::arg("wait") = 0.0, py::arg("client") = "",
          "Connects to zaq://HOST:PORT with the unit key (key_file, the key line as key, or $ZAQ_UNIT_KEY); "
          "timeout bounds every call, wait how long a busy unit is waited for (seconds). -> result: 0, "
          "ZAQ_E_NET_CONNECT, ZAQ_E_NET_AUTH, ZAQ_E_NET_BUSY (see Busy()), ZAQ_E_NET_PROTOCOL or "
          "ZAQ_E_LINK_TIMEOUT")
      .def("Close", &NetLink::Close, py::call_guard<py::gil_scoped_release>(), "Closes the connection to the unit; later calls give ZAQ_E_LINK_TIMEOUT. -> None")
      .def("Connected", &NetLink::Connected, "Whether the link holds a connection. -> bool")
      .def("LastError", &NetLink::LastError, "Why the link failed last, \"\" when it has not. -> str")
      .def("Busy", &NetLink::Busy, "Who held the unit when Connect gave ZAQ_E_NET_BUSY. -> a zaq.BusyInfo, or None")
      .def("Served", &NetLink::Served, "What the server serves (its image file's name). -> str")
      .def("Counters", &NetLink::Counters, py::arg("member"), "The calls of a member over this link, the bytes they moved and their time. -> a counter with calls, bytes and seconds")
      .def("ResetCounters", &NetLink::ResetCounters, "Sets every counter back to zero. -> None");
  BindWith(links, "Close", [](NetLink& self) {
    py::gil_scoped_release unlocked;
    self.Close();
  });

  py::class_<UnitServer, std::shared_ptr<UnitServer>> servers(
      m, "UnitServer", py::is_final(),
      "Serves one unit image file over TCP to network links, as zaqctl serve does: Open, then Run (on a "
      "thread of its own) until Stop.");
  servers.def(py::init<>(), "Makes a new, empty object.")
      .def(
          "Open",
          [](UnitServer& server, py::object image, py::object key_file, py::object key, const std::string& listen,
             double link_delay) {
            zaq::net::ServerOptions options;
            options.image = py::cast<Path>(image).bytes;
            options.key = KeyOf(key_file, key);
            options.listen = listen;
            options.callDelay = Milliseconds(link_delay);
            std::string why;
            const zaq::Result r = server.Open(options, why);
            if (r != 0) throw py::value_error("cannot serve " + options.image + ": " + why);
          },
          py::arg("image"), py::kw_only(), py::arg("key_file") = py::none(), py::arg("key") = py::none(),
          py::arg("listen") = "127.0.0.1:7410", py::arg("link_delay") = 0.0,
          "Loads the image, replays its journal and listens (port 0: one the system picks); ValueError says "
          "why it cannot.")
      .def("Address", &UnitServer::Address, "The address the server listens on, as HOST:PORT. -> str")
      .def("Port", &UnitServer::Port, "The TCP port the server listens on. -> int")
      .def(
          "Run",
          [](UnitServer& server) {
            std::string why;
            zaq::Result r;
            {
              py::gil_scoped_release unlocked;
              r = server.Run(why);
            }
            return py::make_tuple(CodeOut(r), why);
          },
          "Serves until Stop(), then saves the image. -> (result, why)")
      .def("Stop", &UnitServer::Stop, "Stops the server: Run finishes the call in progress, saves the image and returns. -> None")
      .def("Counters", &UnitServer::Counters, py::arg("member"), "The calls of a member, the bytes they moved and their time. -> a zaq.SimCounter");
  BindWith(servers, "Stop", [](UnitServer& self) { self.Stop(); });
}

}  // namespace zaqpy
