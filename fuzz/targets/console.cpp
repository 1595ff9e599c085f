// SPDX-License-Identifier: Apache-2.0
// The console's handling of one request (zaqctl console), on a console over
// the built-in demo unit and without a connection: the request as the
// server has read it goes to Handle, as it comes, or to Serve, as one the
// console's checks took.
//
// Input: byte 0 picks the call (bit 0 set: Serve; clear: Handle). The rest
// is the request as text: "METHOD TARGET" on the first line (TARGET the
// path and query, percent-encoded as in an address), header lines "Name:
// value" up to an empty line, then the body. Lines end with LF or CR LF.
//
// The two requests that write to a PC folder the request names (backup and
// restore) are not run: their bodies go through the parser every other
// request's does.
//
// Contracts: neither call throws; every answer has a status; an answer of
// type application/json is one JSON document, and an answer of 400 and
// above is the console's refusal (error, status, document).
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "zaqctl/console/Console.h"
#include "zaqctl/session/Session.h"

using zaq::fuzz::Expect;

namespace {

// The request's text up to the end of the line at `at`, which moves past it.
std::string Line(const std::string& text, std::size_t& at) {
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  at = end < text.size() ? end + 1 : end;
  return line;
}

httplib::Request Parse(const std::string& text) {
  httplib::Request request;
  std::size_t at = 0;
  const std::string first = Line(text, at);
  const std::size_t space = first.find(' ');
  request.method = first.substr(0, space);
  request.target = space == std::string::npos ? "" : first.substr(space + 1);
  const std::size_t query = request.target.find('?');
  request.path = httplib::detail::decode_url(request.target.substr(0, query), false);
  if (query != std::string::npos) httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
  for (std::string line = Line(text, at); !line.empty(); line = Line(text, at)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    request.headers.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
  }
  request.body = text.substr(at);
  return request;
}

// The host folder of the target's sessions: never the user's, and gone
// when the run ends.
struct HostFolder {
  HostFolder() : path(std::filesystem::temp_directory_path() / ("zaq-fuzz-console-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~HostFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool admitted = (data[0] & 1) != 0;
  const httplib::Request request = Parse(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (request.path == "/api/presets/backup" || request.path == "/api/presets/restore") return 0;

  // A fresh demo unit for every request: what one changed never reaches
  // the next.
  zaqctl::GlobalOptions options;
  options.unit = "demo";
  options.json = true;
  static const HostFolder host;
  options.appDir = host.path.string();
  std::ostringstream err;
  auto session = zaqctl::Session::Open(options, err);
  Expect(session != nullptr, "the demo unit does not open: " + err.str());
  zaqctl::Console console(*session);
  httplib::Response response;
  try {
    if (admitted)
      console.Serve(request, response);
    else
      console.Handle(request, response);
  } catch (const std::exception& e) {
    zaq::fuzz::Broken(std::string("the console's handling threw: ") + e.what());
  } catch (...) {
    zaq::fuzz::Broken("the console's handling threw");
  }
  Expect(response.status >= 100 && response.status <= 599, "an answer without a status");
  const std::string type = response.get_header_value("Content-Type");
  if (type == "application/json") {
    const auto document = nlohmann::json::parse(response.body, nullptr, false);
    Expect(!document.is_discarded(), "a JSON answer that is no JSON: " + response.body.substr(0, 200));
    if (response.status >= 400)
      Expect(document.is_object() && document.contains("error") && document.contains("status") &&
                 document.contains("document"),
             "a refusal that is not the console's: " + response.body.substr(0, 200));
  }
  Expect(response.status < 400 || !response.body.empty(), "a refusal without a text");
  std::ostringstream finished;
  session->Finish(finished);
  return 0;
}
