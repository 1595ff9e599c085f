// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/console/Console.h"

#include <arpa/inet.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "zaq/net/Endpoint.h"
#include "zaqctl/App.h"
#include "zaqctl/console/ConsoleListener.h"
#include "zaqctl/session/ChangeLog.h"
#include "zaqctl/session/ImageLock.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/session/Session.h"

namespace zaqctl {
namespace {

// A request the console cannot take: 400 with the text.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest body a request of the API needs is a file put: the hex digits
// of the largest file a file table holds (a size of 16 bits, 131 070 digits)
// with its path. A week of 350 scheduled actions in lines takes some 80 KiB
// as JSON. Bodies are parsed into a document of at most this size, this
// deep and of this many values (the API's go two deep; a scheduler that
// fills its whole location has some 6 000 lines), so that a body costs a
// small multiple of its size.
constexpr std::size_t kMaxBody = 1u << 20;
constexpr std::size_t kMaxDepth = 8;
constexpr std::size_t kMaxValues = 16384;
constexpr auto kBusyWait = std::chrono::seconds(2);
// The sessions kept: one for each address opened (each tab); beyond them
// the oldest is forgotten.
constexpr std::size_t kSessions = 16;
// The page's secrets travel in these headers, never in a URL or a cookie:
// a header is not sent to another server, and no other site's page can set
// it on a request to the console.
const char* const kSessionHeader = "X-Zaq-Session";
const char* const kTokenHeader = "X-Zaq-Token";

const char* const kSecurityHeaders[][2] = {
    {"Cache-Control", "no-store"},
    {"Pragma", "no-cache"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"},
};

// An answer that is no command's document: what went wrong, the exit status
// zaqctl would give, and what the command printed before it failed.
// A document as an answer's body. Text from outside that is no UTF-8 and
// still reaches it shows as U+FFFD rather than failing the answer.
std::string Dumped(const Json& document, int indent = -1) {
  return document.dump(indent, ' ', false, Json::error_handler_t::replace) + "\n";
}

void Refuse(httplib::Response& response, int http, const std::string& text, int status = kExitUsage,
            const Json& document = nullptr) {
  response.status = http;
  response.set_content(Dumped({{"error", text}, {"status", status}, {"document", document}}), "application/json");
}

void NotFound(const httplib::Request& request, httplib::Response& response) {
  Refuse(response, 404, "no such page or request: " + request.path);
}

// Runs `answer`: a request it cannot take is answered 400, anything else
// it throws 500, so that no request ends the console.
template <typename Answer>
void Guarded(httplib::Response& response, Answer answer) noexcept {
  try {
    try {
      answer();
    } catch (const BadRequest& e) {
      Refuse(response, 400, e.what());
    } catch (const std::exception& e) {
      Refuse(response, 500, std::string("zaqctl console: the request failed: ") + e.what(), kExitFailure);
    } catch (...) {
      Refuse(response, 500, "zaqctl console: the request failed", kExitFailure);
    }
  } catch (...) {
    // Not even the refusal could be made (no memory): a fixed one.
    response.status = 500;
    response.body = "{\"error\":\"zaqctl console: the request failed\",\"status\":1,\"document\":null}\n";
    response.set_header("Content-Type", "application/json");
  }
}

// The server compresses an answer as the browser asks, brotli before gzip.
// Its brotli runs at the highest quality: some 75 ms for a week of 330
// entries (57 KB) on two cores, where gzip takes 3 ms for a body half again
// as large (5.9 KB against 3.8 KB). A browser that takes gzip is answered in
// gzip, one that takes neither in plain bytes.
void AnswerInGzip(httplib::Request& request) {
  const auto it = request.headers.find("Accept-Encoding");
  if (it == request.headers.end()) return;
  const bool gzip = it->second.find("gzip") != std::string::npos;
  request.headers.erase("Accept-Encoding");
  if (gzip) request.headers.emplace("Accept-Encoding", "gzip");
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// "HOST:PORT" as a Host header or URL writes it: IPv6 in brackets.
std::string HostPort(const std::string& host, int port) {
  return zaq::net::Endpoint{host, static_cast<std::uint16_t>(port)}.Text();
}

bool AnyAddress(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

bool SameSecret(const std::string& given, const std::string& secret) {
  // The length of a secret is no secret; its bytes are compared in
  // constant time.
  return !secret.empty() && given.size() == secret.size() &&
         sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// 32 random bytes in hexadecimal (sodium_init has run).
std::string FreshSecret() {
  unsigned char secret[32];
  char digits[2 * sizeof secret + 1];
  randombytes_buf(secret, sizeof secret);
  std::string text = sodium_bin2hex(digits, sizeof digits, secret, sizeof secret);
  sodium_memzero(secret, sizeof secret);
  sodium_memzero(digits, sizeof digits);
  return text;
}

// ---- Parameters and bodies ----

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      code = c & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return true;
}

std::string Checked(const std::string& value, const std::string& name) {
  // A command line ends a word at a NUL: "\A\0B" would name "\A".
  if (value.find('\0') != std::string::npos) throw BadRequest("'" + name + "' holds a NUL character");
  if (!IsUtf8(value)) throw BadRequest("'" + name + "' is no UTF-8 text");
  return value;
}

std::string Param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) throw BadRequest(std::string("the parameter '") + name + "' is missing");
  if (request.get_param_value_count(name) > 1) throw BadRequest(std::string("the parameter '") + name + "' is given twice");
  return Checked(request.get_param_value(name), name);
}

bool ParamFlag(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return false;
  if (request.get_param_value_count(name) > 1) throw BadRequest(std::string("the parameter '") + name + "' is given twice");
  const std::string value = Checked(request.get_param_value(name), name);
  if (value == "1" || value == "true") return true;
  if (value == "0" || value == "false") return false;
  throw BadRequest(std::string("the parameter '") + name + "' is 1 or 0, not '" + value + "'");
}

// An optional parameter: false when the request leaves it out.
bool OptionalParam(const httplib::Request& request, const char* name, std::string& value) {
  if (!request.has_param(name)) return false;
  value = Param(request, name);
  return true;
}

// A request that names a parameter it does not take is refused: a misspelt
// one would be left out without a word.
void OnlyParams(const httplib::Request& request, std::initializer_list<const char*> names) {
  for (const auto& [key, value] : request.params)
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return key == n; }))
      throw BadRequest("the parameter '" + key + "' is not one this request takes");
}

void OnlyFields(const Json& body, std::initializer_list<const char*> names) {
  for (const auto& item : body.items())
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return item.key() == n; }))
      throw BadRequest("the body has a field '" + item.key() + "' that this request does not take");
}

// A request's body: one JSON object, each of whose objects names a field
// once (with two, which one counts is no choice the console makes), within
// the limits above. The limits stop the parser where they are passed.
Json ParseBody(const std::string& text) {
  if (text.size() > kMaxBody)
    throw BadRequest("the body is larger than " + std::to_string(kMaxBody) + " bytes");
  // For each object or array open, the names its fields took.
  std::vector<std::set<std::string>> open;
  std::size_t values = 0;
  Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (open.size() == kMaxDepth) throw BadRequest("the body nests deeper than " + std::to_string(kMaxDepth) + " levels");
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second)
          throw BadRequest("the body names the field '" + parsed.get<std::string>() + "' twice");
        break;
      case Json::parse_event_t::value:
        break;
    }
    if (event != Json::parse_event_t::key && ++values > kMaxValues)
      throw BadRequest("the body holds more than " + std::to_string(kMaxValues) + " values");
    return true;
  };
  Json body = Json::parse(text, check, false);
  if (body.is_discarded() || !body.is_object()) throw BadRequest("the body is no JSON object");
  return body;
}

std::string Text(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw BadRequest(std::string("the body lacks the field '") + name + "'");
  if (!it->is_string()) throw BadRequest(std::string("the field '") + name + "' is a string");
  return Checked(it->get<std::string>(), name);
}

bool Flag(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw BadRequest(std::string("the field '") + name + "' is true or false");
  return it->get<bool>();
}

std::string Bytes(const Json& body, const char* name) {
  const std::string hex = Text(body, name);
  std::string bytes(hex.size() / 2, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                     &length, &end) != 0 ||
      end != hex.data() + hex.size())
    throw BadRequest(std::string("the field '") + name + "' is no even number of hexadecimal digits");
  return bytes;
}

// The last part of a unit path, for a file name the browser saves under:
// "\Morning\Drive Time" -> "Drive Time".
std::string SaveName(const std::string& path, const std::string& extension) {
  std::string name = path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
  std::string safe;
  for (const char c : name)
    safe += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '.' || c == '-' || c == '_' ? c : '_';
  return (safe.empty() ? "preset" : safe) + extension;
}

}  // namespace

Console::Console(Session& session) : session_(session), server_(std::make_unique<ConsoleListener>()) { AddRoutes(); }

Console::~Console() {
  Stop();
  if (jobThread_.joinable()) jobThread_.join();
}

std::string Console::Token() const {
  std::lock_guard<std::mutex> hold(secretsMutex_);
  return token_;
}

std::string Console::Url() const { return UrlWith(Token()); }

std::string Console::UrlWith(const std::string& token) const {
  const std::string host = !AnyAddress(host_) ? host_ : host_ == "::" ? "::1" : "127.0.0.1";
  return "http://" + HostPort(host, port_) + "/?token=" + token;
}

bool Console::Exposed() const { return !IsLoopback(host_); }

void Console::Stop() {
  stopping_ = true;
  // A Run that has begun either sees the flag or comes to listen: then it is
  // stopped.
  while (entered_ && !ended_ && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
}

bool Console::Open(const std::string& listen, std::string& why) {
  zaq::net::Endpoint endpoint;
  // The port is always named: without it the unit server's would be taken.
  if (zaq::net::ParseEndpoint(listen, endpoint, why) != 0 || listen.rfind(':') == std::string::npos ||
      listen.back() == ']') {
    why = "'" + listen + "' is no HOST:PORT (for example 127.0.0.1:8080, [::1]:8080; port 0 takes a free port)";
    return false;
  }
  const std::string& host = endpoint.host;
  host_ = host;
  server_->set_payload_max_length(kMaxBody);
  // A browser keeps its connections open: a stop waits at most this long
  // for them.
  server_->set_keep_alive_timeout(1);
  httplib::Headers headers;
  for (const auto& header : kSecurityHeaders) headers.emplace(header[0], header[1]);
  server_->set_default_headers(headers);
  const int wanted = endpoint.port;
  port_ = wanted == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, wanted) ? wanted : -1);
  if (port_ <= 0) {
    why = "cannot listen on " + listen + ": " + std::strerror(errno);
    return false;
  }
  static_cast<ConsoleListener&>(*server_).DeepenBacklog();
  if (sodium_init() < 0) {
    why = "the random number source does not start";
    return false;
  }
  token_ = FreshSecret();
  hosts_ = {HostPort(host, port_)};
  if (IsLoopback(host) || AnyAddress(host))
    hosts_.insert({HostPort("localhost", port_), HostPort("127.0.0.1", port_), HostPort("::1", port_)});

  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // The request is the server's own, read for this handler: not const.
    AnswerInGzip(const_cast<httplib::Request&>(request));
    return Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });
  // What the server answers itself (a request it cannot read, a body too
  // large, a path no handler takes) is answered inside the guard as well.
  server_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    Guarded(response, [&] {
      if (response.status == 404)
        NotFound(request, response);
      else if (response.status == 413)
        Refuse(response, 413, "the body is larger than " + std::to_string(kMaxBody) + " bytes (HTTP 413)");
      else
        Refuse(response, response.status, "the request was refused (HTTP " + std::to_string(response.status) + ")");
    });
  });
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr e) {
    Guarded(response, [&] { std::rethrow_exception(e); });
  });
  // Every request the console takes goes to Serve: the API's paths as
  // they are, a job's number and the page's files by name.
  const auto serve = [this](const httplib::Request& request, httplib::Response& response) { Serve(request, response); };
  for (const auto& [path, entry] : routes_) {
    server_->Get(path, serve);
    server_->Post(path, serve);
  }
  server_->Get(R"(/api/jobs/\d{1,18})", serve);
  server_->Get(R"(/[A-Za-z0-9_.-]{0,64})", serve);
  return true;
}

void Console::AddRoutes() {
  // The requests, each one zaqctl command line. Words from the request come
  // after "--", or in one word with their option, so that none is taken for
  // an option.
  Route("/api/info", false, [](const httplib::Request&, const Json&) { return Call{{"info"}}; });
  Route("/api/files/tree", false, [](const httplib::Request&, const Json&) { return Call{{"files", "tree"}}; });
  Route("/api/files/get", false,
        [](const httplib::Request& r, const Json&) { return Call{{"files", "get", "--", Param(r, "path")}}; });
  Route("/api/files/put", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"path", "hex"});
    Call call{{"files", "put", "--", "-", Text(b, "path")}};
    call.input = Bytes(b, "hex");
    return call;
  });
  Route("/api/files/mkdir", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"path"});
    return Call{{"files", "mkdir", "--", Text(b, "path")}};
  });
  Route("/api/files/rm", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"path"});
    return Call{{"files", "rm", "--", Text(b, "path")}};
  });
  Route("/api/vars/groups", false, [](const httplib::Request&, const Json&) { return Call{{"vars", "groups"}}; });
  Route("/api/vars/ls", false, [](const httplib::Request&, const Json&) { return Call{{"vars", "ls"}}; });
  Route("/api/vars/get", false, [](const httplib::Request& r, const Json&) {
    const std::size_t count = r.get_param_value_count("name");
    if (count == 0) throw BadRequest("the parameter 'name' is missing (one for each variable)");
    Call call{{"vars", "get", "--"}};
    for (std::size_t i = 0; i < count; ++i) call.args.push_back(Checked(r.get_param_value("name", i), "name"));
    return call;
  });
  Route("/api/vars/set", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"name", "hex"});
    return Call{{"vars", "set", "--", Text(b, "name"), Text(b, "hex")}};
  });
  Route("/api/presets/ls", false, [](const httplib::Request& r, const Json&) {
    Call call{{"presets", "ls"}};
    if (ParamFlag(r, "factory")) call.args.push_back("--factory");
    return call;
  });
  Route("/api/presets/show", false, [](const httplib::Request& r, const Json&) {
    Call call{{"presets", "show"}};
    if (ParamFlag(r, "factory")) call.args.push_back("--factory");
    call.args.insert(call.args.end(), {"--", Param(r, "preset")});
    return call;
  });
  Route("/api/presets/compare", false, [](const httplib::Request& r, const Json&) {
    OnlyParams(r, {"a", "b", "a_factory", "b_factory", "differences"});
    Call call{{"presets", "compare"}};
    if (ParamFlag(r, "a_factory")) call.args.push_back("--factory-a");
    if (ParamFlag(r, "b_factory")) call.args.push_back("--factory-b");
    if (ParamFlag(r, "differences")) call.args.push_back("--differences");
    call.args.insert(call.args.end(), {"--", Param(r, "a"), Param(r, "b")});
    return call;
  });
  Route("/api/presets/export", false, [](const httplib::Request& r, const Json&) {
    const std::string preset = Param(r, "preset");
    Call call{{"presets", "export", "--", preset, "-"}};
    call.fileName = SaveName(preset, ".pst");
    return call;
  });
  Route("/api/presets/import", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"preset", "hex", "use_factory"});
    Call call{{"presets", "import"}};
    if (Flag(b, "use_factory")) call.args.push_back("--use-factory");
    call.args.insert(call.args.end(), {"--", "-", Text(b, "preset")});
    call.input = Bytes(b, "hex");
    return call;
  });
  Route("/api/presets/rm", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"preset", "dry_run"});
    Call call{{"presets", "rm"}};
    if (Flag(b, "dry_run")) call.args.push_back("--dry-run");
    call.args.insert(call.args.end(), {"--", Text(b, "preset")});
    return call;
  });
  Route("/api/presets/backup", true, [](const httplib::Request&, const Json& b) {
    return FolderCall(b, "presets", "backup", "force", "--force");
  }, true);
  Route("/api/presets/restore", true, [](const httplib::Request&, const Json& b) {
    return FolderCall(b, "presets", "restore", "no_factory_base", "--no-factory-base");
  }, true);
  Route("/api/actions", false, [](const httplib::Request&, const Json&) { return Call{{"actions", "show"}}; });
  Route("/api/schedule", false, [](const httplib::Request&, const Json&) { return Call{{"schedule", "show"}}; });
  Route("/api/schedule/lines", false, [](const httplib::Request&, const Json&) { return Call{{"schedule", "lines"}}; });
  Route("/api/schedule/load-lines", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"lines", "dry_run"});
    const auto it = b.find("lines");
    if (it == b.end() || !it->is_array()) throw BadRequest("the body lacks the field 'lines', an array of strings");
    Call call{{"schedule", "load-lines"}};
    if (Flag(b, "dry_run")) call.args.push_back("--dry-run");
    call.args.push_back("-");
    for (const auto& line : *it) {
      if (!line.is_string()) throw BadRequest("every item of 'lines' is a string");
      const std::string text = Checked(line.get<std::string>(), "lines");
      if (text.find_first_of("\r\n") != std::string::npos) throw BadRequest("an item of 'lines' holds a line break");
      call.input += text + "\n";
    }
    return call;
  });
  Route("/api/passwords", false, [](const httplib::Request& r, const Json&) {
    Call call{{"passwords", "show"}};
    if (ParamFlag(r, "reveal")) call.args.push_back("--reveal");
    return call;
  });
  Route("/api/passwords/set", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"type", "text", "off", "derogations"});
    Call call{{"passwords", "set"}};
    if (Flag(b, "off")) call.args.push_back("--off");
    const auto derogations = b.find("derogations");
    const bool derogating = derogations != b.end() && !derogations->is_null();
    if (derogating) {
      if (!derogations->is_object() || derogations->empty())
        throw BadRequest("the field 'derogations' is an object of names and true or false");
      // Each name is the value of its own --derog, in the same word: a name
      // that looks like an option ("--off") is never read as one.
      for (const auto& item : derogations->items()) {
        if (!item.value().is_boolean()) throw BadRequest("the derogation '" + item.key() + "' is true or false");
        call.args.push_back("--derog=" + Checked(item.key(), "derogations") + "=" + (item.value().get<bool>() ? "1" : "0"));
      }
    }
    const auto text = b.find("text");
    if (text != b.end() && !text->is_null()) {
      // The text goes in as standard input, one line: never on a command
      // line, never in the URL.
      const std::string value = Text(b, "text");
      if (value.find_first_of("\r\n") != std::string::npos) throw BadRequest("a password text holds no line break");
      call.args.push_back("--stdin");
      if (derogating) call.args.push_back("--text");
      call.input = value + "\n";
    }
    call.args.insert(call.args.end(), {"--", Text(b, "type")});
    return call;
  });
  Route("/api/snapshot/save", true, [](const httplib::Request&, const Json& b) {
    return FolderCall(b, "snapshot", "save", "force", "--force");
  }, true);
  Route("/api/snapshot/verify", true, [](const httplib::Request&, const Json& b) {
    return FolderCall(b, "snapshot", "verify");
  }, true);
  Route("/api/log", false, [](const httplib::Request& r, const Json&) {
    OnlyParams(r, {"since", "until", "user"});
    Call call{{"log"}};
    // Each value in the word of its option: "--user=--json" names a user.
    for (const char* name : {"since", "until", "user"})
      if (std::string value; OptionalParam(r, name, value)) call.args.push_back(std::string("--") + name + "=" + value);
    return call;
  });
  Own("/api/stats", &Console::StatsDocument);
  Own("/api/status", &Console::StatusDocument);
}

bool Console::Run(std::string& why) {
  entered_ = true;
  const bool served = stopping_ || server_->listen_after_bind();
  ended_ = true;
  if (jobThread_.joinable()) jobThread_.join();
  if (!served) why = "the console stopped serving";
  return served;
}

bool Console::Admit(const httplib::Request& request, httplib::Response& response) {
  // A name that resolves here but is not ours is a page of another site
  // (DNS rebinding): refused before anything else.
  const std::string host = request.get_header_value("Host");
  // Listening on every address, any IP literal with the console's port is
  // one of its own.
  zaq::net::Endpoint named;
  std::string ignored;
  const bool ours = hosts_.count(host) > 0 ||
                    (AnyAddress(host_) && zaq::net::ParseEndpoint(host, named, ignored) == 0 &&
                     named.Text() == host && named.port == port_ && IsIpLiteral(named.host));
  if (!ours) {
    Refuse(response, 403, "the console answers only requests to its own address (Host: " + HostPort(host_, port_) + ")");
    return false;
  }
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    Refuse(response, 405, "the console takes GET and POST requests only");
    return false;
  }
  if (post && request.get_header_value("Origin") != "http://" + host) {
    Refuse(response, 403, "a changing request needs the Origin of the console's own page");
    return false;
  }
  if (post && request.path == "/api/session") {
    Exchange(request, response);
    return false;
  }
  // The page's own files hold no secret: the page loads without one and
  // then asks for its session.
  if (request.path.rfind("/api/", 0) != 0) return true;
  if (!HasSession(request.get_header_value(kSessionHeader))) {
    Refuse(response, 401,
           "the request lacks the console's session: open the newest address zaqctl console printed (each "
           "address opens the console once)");
    return false;
  }
  ConsoleListener::Proven();
  if (post) {
    const std::string type = request.get_header_value("Content-Type");
    if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
      Refuse(response, 415, "a changing request sends a JSON body (Content-Type: application/json)");
      return false;
    }
  }
  return true;
}

void Console::Exchange(const httplib::Request& request, httplib::Response& response) {
  std::lock_guard<std::mutex> hold(secretsMutex_);
  if (!SameSecret(request.get_header_value(kTokenHeader), token_)) {
    Refuse(response, 401,
           "the address's token is wrong or was used already: open the newest address zaqctl console printed");
    return;
  }
  // The token is dead once used: what a browser's history keeps of the
  // address opens nothing.
  sessions_.push_back(FreshSecret());
  if (sessions_.size() > kSessions) sessions_.erase(sessions_.begin());
  token_ = FreshSecret();
  response.set_content(Json{{"session", sessions_.back()}}.dump() + "\n", "application/json");
  if (onNewAddress_) onNewAddress_(UrlWith(token_));
}

bool Console::HasSession(const std::string& given) {
  std::lock_guard<std::mutex> hold(secretsMutex_);
  bool found = false;
  for (const std::string& session : sessions_) found = SameSecret(given, session) || found;
  return found;
}

void Console::Route(const std::string& path, bool post, Builder build, bool job) {
  routes_[path] = {post, build, job, nullptr};
}

Console::Call Console::FolderCall(const Json& body, const char* group, const char* command, const char* flag,
                                  const char* option) {
  if (flag != nullptr)
    OnlyFields(body, {"pc_folder", flag});
  else
    OnlyFields(body, {"pc_folder"});
  Call call{{group, command}};
  if (flag != nullptr && Flag(body, flag)) call.args.push_back(option);
  call.args.insert(call.args.end(), {"--", Text(body, "pc_folder")});
  return call;
}

void Console::Own(const std::string& path, Document own) { routes_[path] = {false, nullptr, false, own}; }

bool Console::CommandOf(const httplib::Request& request, std::vector<std::string>& words, std::string& why) const {
  words.clear();
  const auto it = routes_.find(request.path);
  if (it == routes_.end() || it->second.build == nullptr) return true;
  try {
    words = it->second.build(request, it->second.post ? ParseBody(request.body) : Json::object()).args;
  } catch (const BadRequest& e) {
    why = e.what();
    return false;
  }
  return true;
}

Json Console::StatsDocument() { return session_.StatsJson(); }

Json Console::StatusDocument() {
  const std::string& unit = session_.Options().unit;
  Json lock = {{"kind", session_.FromFile() ? "image" : session_.Served() ? "session" : "none"},
               {"holder", "this console, process " + std::to_string(::getpid())},
               {"since", session_.Since()},
               {"waiting", Json::array()}};
  // A served unit's server keeps its queue to itself.
  if (session_.FromFile())
    for (const std::string& waiter : LockWaiters(unit)) lock["waiting"].push_back(waiter);
  const std::string serial = session_.Identified() ? session_.Machine().SerialNumber() : "";
  Json lastCopy = nullptr;
  // A unit that gave no serial has no record of its own.
  if (!serial.empty() && (session_.FromFile() || session_.Served()))
    lastCopy = ReadLastCopy(AppDirOf(session_.Options()), serial, static_cast<std::int64_t>(std::time(nullptr)));
  return {{"unit", unit},
          {"serial", TextOrNull(serial)},
          {"product", TextOrNull(session_.Product())},
          {"link", session_.StatsJson()},
          {"last_copy", lastCopy},
          {"lock", lock}};
}

void Console::Handle(const httplib::Request& request, httplib::Response& response) {
  bool admitted = false;
  Guarded(response, [&] { admitted = Admit(request, response); });
  if (admitted) Serve(request, response);
}

void Console::Serve(const httplib::Request& request, httplib::Response& response) {
  Guarded(response, [&] {
    const bool post = request.method == "POST";
    if (!post && request.method != "GET" && request.method != "HEAD") {
      Refuse(response, 405, "the console takes GET and POST requests only");
      return;
    }
    const std::string& path = request.path;
    if (const auto it = routes_.find(path); it != routes_.end()) {
      const ApiEntry& entry = it->second;
      if (post != entry.post)
        Refuse(response, 405, entry.post ? "this request changes the unit: POST it with a JSON body" : "this request is a GET");
      else
        Answer(request, response, entry);
      return;
    }
    constexpr std::string_view kJobs = "/api/jobs/";
    const std::string id = path.rfind(kJobs, 0) == 0 ? path.substr(kJobs.size()) : "";
    if (!post && !id.empty() && id.size() <= 18 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      AnswerJob(id, response);
      return;
    }
    if (post || path.rfind("/api/", 0) == 0 || path.empty() || path[0] != '/') {
      NotFound(request, response);
      return;
    }
    ServeAsset(request, response);
  });
  // What the server would make of an answer without a status of its own.
  if (response.status == -1) response.status = 200;
}

void Console::AnswerJob(const std::string& id, httplib::Response& response) {
  const std::uint64_t number = std::stoull(id);
  std::lock_guard<std::mutex> hold(jobsMutex_);
  const auto it = jobs_.find(number);
  if (it == jobs_.end()) {
    Refuse(response, 404, "no job " + std::to_string(number));
    return;
  }
  response.set_content(Dumped(JobJson(it->second)), "application/json");
}

void Console::Answer(const httplib::Request& request, httplib::Response& response, const ApiEntry& entry) {
  Call call;
  try {
    Json body = Json::object();
    if (entry.post) {
      body = ParseBody(request.body);
    }
    if (entry.build != nullptr) call = entry.build(request, body);
  } catch (const BadRequest& e) {
    Refuse(response, 400, e.what());
    return;
  }
  if (entry.job) {
    StartJob(call, response);
    return;
  }
  std::unique_lock<std::timed_mutex> hold(unit_, std::defer_lock);
  if (!hold.try_lock_for(kBusyWait)) {
    std::string running = "another request";
    {
      std::lock_guard<std::mutex> jobs(jobsMutex_);
      for (const auto& [id, j] : jobs_)
        if (j.state == "running") running = j.command;
    }
    Refuse(response, 503, "the unit is busy: " + running + " runs", kExitFailure);
    return;
  }
  if (entry.own != nullptr) {
    // The console's own document (the link's cost so far, the status).
    response.set_content(Dumped((this->*entry.own)(), 2), "application/json");
    return;
  }
  std::string out, err;
  const int status = Execute(call, out, err);
  hold.unlock();
  if (status == kExitOk) {
    if (call.Raw()) {
      response.set_header("Content-Disposition", "attachment; filename=\"" + call.fileName + "\"");
      response.set_content(out, "application/octet-stream");
    } else {
      response.set_content(out, "application/json");
    }
    return;
  }
  Json document = call.Raw() ? Json(nullptr) : Json::parse(out, nullptr, false);
  if (document.is_discarded()) document = nullptr;
  Refuse(response, status == kExitUsage ? 400 : 422, err, status, document);
}

int Console::Execute(const Call& call, std::string& out, std::string& err) {
  std::ostringstream outStream, errStream;
  std::istringstream in(call.input);
  int status = kExitFailure;
  try {
    status = RunOn(session_, call.args, outStream, errStream, in);
  } catch (const std::exception& e) {
    errStream << "zaqctl console: the command failed: " << e.what() << "\n";
  }
  out = outStream.str();
  err = errStream.str();
  return status;
}

Json Console::JobJson(const Job& job) const {
  return {{"job", job.id},     {"command", job.command}, {"state", job.state},       {"done", job.done},
          {"count", job.count}, {"item", TextOrNull(job.item)}, {"document", job.document}, {"error", job.error},
          {"status", job.status}};
}

void Console::StartJob(const Call& call, httplib::Response& response) {
  std::lock_guard<std::mutex> jobs(jobsMutex_);
  for (const auto& [id, job] : jobs_)
    if (job.state == "running") {
      Refuse(response, 503, "the unit is busy: " + job.command + " runs", kExitFailure);
      return;
    }
  if (jobThread_.joinable()) jobThread_.join();
  Job job;
  job.id = nextJob_++;
  job.command = call.args[0] + " " + call.args[1];
  jobs_[job.id] = job;
  // The last few jobs stay to be asked about.
  while (jobs_.size() > 16) jobs_.erase(jobs_.begin());
  const std::uint64_t id = job.id;
  jobThread_ = std::thread([this, call, id] {
    SetProgressObserver([this, id](const std::string&, std::size_t done, std::size_t count, const std::string& item) {
      std::lock_guard<std::mutex> hold(jobsMutex_);
      Job& j = jobs_[id];
      j.done = done;
      j.count = count;
      j.item = item;
    });
    std::string out, err;
    int status;
    {
      std::lock_guard<std::timed_mutex> unit(unit_);
      status = Execute(call, out, err);
    }
    SetProgressObserver(nullptr);
    Json document = Json::parse(out, nullptr, false);
    std::lock_guard<std::mutex> hold(jobsMutex_);
    Job& j = jobs_[id];
    j.document = document.is_discarded() ? Json(nullptr) : document;
    j.state = status == kExitOk ? "done" : "failed";
    j.status = status;
    if (status == kExitOk) {
      j.done = j.count;
      j.item.clear();
    } else {
      j.error = err;
    }
  });
  response.status = 202;
  response.set_content(Dumped(JobJson(jobs_[id])), "application/json");
}

void Console::ServeAsset(const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  const ConsoleAsset* asset = FindConsoleAsset(name);
  if (asset == nullptr) {
    NotFound(request, response);
    return;
  }
  response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
}

}  // namespace zaqctl
