/*
 * Serves a web page and a JSON interface over HTTP, turning requests into zaqctl command lines
 * that run in this process on one Session that stays open. Open binds the port, makes the first
 * token and registers the routes; it must succeed before Run, which blocks until Stop. A request
 * passes Admit, then Answer has the route's Builder check it and make a Call, and Execute runs
 * that. Long commands go to StartJob's thread and are asked about by number. unit_ lets one
 * command at a time use the session, jobsMutex_ guards the job list, and secretsMutex_ the token
 * and sessions.
 */
#include "zaqctl/Console.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "net/Endpoint.h"
#include "zaqctl/App.h"
#include "zaqctl/ConsoleListener.h"
#include "zaqctl/Interrupt.h"
#include "zaqctl/Session.h"

namespace zaqctl {
namespace {

// A request the console cannot take: 400 with the text.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// 64 MiB, counted on the body as sent. Files and presets travel as two hexadecimal digits a byte,
// so one request carries a little under 32 MiB of content.
constexpr std::size_t kMaxBody = 64u << 20;
// How long a request waits for unit_ before it is refused with 503. Short commands thus queue
// behind each other, while one that meets a long job gets an answer soon.
constexpr auto kBusyWait = std::chrono::seconds(2);
// The sessions kept: one for each address opened (each tab); beyond them
// the oldest is forgotten.
constexpr std::size_t kSessions = 16;
// The page's secrets travel in these headers, never in a URL or a cookie:
// a header is not sent to another server, and no other site's page can set
// it on a request to the console.
const char* const kSessionHeader = "X-Zaq-Session";
// Shown once, to /api/session, which gives a session in exchange; the other /api/ requests show
// the session instead.
const char* const kTokenHeader = "X-Zaq-Token";

// Sent with every answer as the server's default headers. no-store keeps passwords and sessions
// out of the browser's cache, no-referrer keeps the token in the page's address from being passed
// on, and the content policy stops other sites from framing the page and inline scripts from
// running.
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
void Refuse(httplib::Response& response, int http, const std::string& text, int status = kExitUsage,
            const Json& document = nullptr) {
  // The page reads the same three fields from each refusal made here; document is null unless the
  // command printed JSON before it failed.
  response.status = http;
  response.set_content(Json{{"error", text}, {"status", status}, {"document", document}}.dump() + "\n",
                       "application/json");
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Looks at the spelling only and resolves nothing. Admit relies on this: a literal address cannot
// be pointed elsewhere by a name server, as a name can.
bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// "HOST:PORT" as a Host header or URL writes it: IPv6 in brackets.
std::string HostPort(const std::string& host, int port) {
  return zaq::net::Endpoint{host, static_cast<std::uint16_t>(port)}.Text();
}

// The two addresses that mean every interface. They can be listened on but are no address to open,
// so UrlWith replaces them and Admit widens its Host check for them.
bool AnyAddress(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

// An empty secret matches nothing; without that test, a request lacking the header would equal a
// token that Open has not yet made. The sizes must agree before the comparison, which reads
// secret.size() bytes from both.
bool SameSecret(const std::string& given, const std::string& secret) {
  // The length of a secret is no secret; its bytes are compared in
  // constant time.
  return !secret.empty() && given.size() == secret.size() &&
         sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// 32 random bytes in hexadecimal (sodium_init has run).
std::string FreshSecret() {
  // 32 bytes make 64 digits, and the extra char in the buffer is for the NUL that sodium_bin2hex
  // writes. Both stack buffers are wiped, so the returned string is the copy that remains.
  unsigned char secret[32];
  char digits[2 * sizeof secret + 1];
  randombytes_buf(secret, sizeof secret);
  std::string text = sodium_bin2hex(digits, sizeof digits, secret, sizeof secret);
  sodium_memzero(secret, sizeof secret);
  sodium_memzero(digits, sizeof digits);
  return text;
}

// ---- Parameters and bodies ----

std::string Checked(const std::string& value, const std::string& name) {
  // A command line ends a word at a NUL: "\A\0B" would name "\A".
  if (value.find('\0') != std::string::npos) throw BadRequest("'" + name + "' holds a NUL character");
  return value;
}

// For parameters that take exactly one value. A repeated one is refused rather than one of its
// values being picked silently; /api/vars/get, which wants repeats, reads its parameter itself.
std::string Param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) throw BadRequest(std::string("the parameter '") + name + "' is missing");
  if (request.get_param_value_count(name) > 1) throw BadRequest(std::string("the parameter '") + name + "' is given twice");
  return Checked(request.get_param_value(name), name);
}

// An absent flag is false, but a present one must be spelt in one of the four ways, so that "yes"
// is an error and not a silent false.
bool ParamFlag(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return false;
  const std::string value = request.get_param_value(name);
  if (value == "1" || value == "true") return true;
  if (value == "0" || value == "false") return false;
  throw BadRequest(std::string("the parameter '") + name + "' is 1 or 0, not '" + value + "'");
}

// Unknown fields are refused, not ignored: with "dryrun" sent for "dry_run", /api/presets/rm would
// otherwise remove the preset for real.
void OnlyFields(const Json& body, std::initializer_list<const char*> names) {
  for (const auto& item : body.items())
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return item.key() == n; }))
      throw BadRequest("the body has a field '" + item.key() + "' that this request does not take");
}

// The field is required, and null is refused like any other value that is no string. Callers with
// an optional text, such as the password route, test for null first.
std::string Text(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw BadRequest(std::string("the body lacks the field '") + name + "'");
  if (!it->is_string()) throw BadRequest(std::string("the field '") + name + "' is a string");
  return Checked(it->get<std::string>(), name);
}

// Unlike Text, takes a missing field or null as false; a string such as "true" is refused.
bool Flag(const Json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw BadRequest(std::string("the field '") + name + "' is true or false");
  return it->get<bool>();
}

// Decodes the whole field or throws. With an end pointer given, sodium_hex2bin stops at the first
// character that is no digit and can still report success: "4azz" decodes to one byte and ends
// after two characters, which the last test catches. An empty string is accepted and gives no
// bytes, as an empty file needs.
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
  // The name ends up between quotes in a Content-Disposition header, so quotes, line breaks and
  // other characters outside the short list become '_'. A path that ends in a separator leaves
  // nothing, and "preset" stands in: "\Morning\" gives "preset.pst".
  std::string name = path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
  std::string safe;
  for (const char c : name)
    safe += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ' ' || c == '.' || c == '-' || c == '_' ? c : '_';
  return (safe.empty() ? "preset" : safe) + extension;
}

}  // namespace

// The session is kept by reference and must outlive the console, whose request handlers and job
// thread use it.
Console::Console(Session& session) : session_(session), server_(std::make_unique<ConsoleListener>()) {}

// The job thread uses this object, so it is joined before any member goes. Stop ends only the
// serving; a job still running is waited for here.
Console::~Console() {
  Stop();
  if (jobThread_.joinable()) jobThread_.join();
}

// Returns a copy made under the lock, because Exchange replaces token_ while requests are served.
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
  // Set before entered_ is read, while Run sets entered_ before it reads stopping_, so at least
  // one of the two sees the other. In the other order, Run could start to listen just after stop()
  // had found nothing to stop.
  stopping_ = true;
  // A Run that has begun either sees the flag or comes to listen: then it is
  // stopped.
  while (entered_ && !ended_ && !server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
}

// Prepares everything Run needs and returns false with the reason in `why` when it cannot. The
// port is bound before the URL parts are made, because with port 0 its number is known only then.
bool Console::Open(const std::string& listen, std::string& why) {
  zaq::net::Endpoint endpoint;
  // The port is always named: without it the unit server's would be taken.
  if (zaq::net::ParseEndpoint(listen, endpoint, why) != 0 || listen.rfind(':') == std::string::npos ||
      listen.back() == ']') {
    // A closing bracket at the end means an IPv6 address without a port, as in "[::1]", whose last
    // colon belongs to the address.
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
  // bind_to_any_port returns the port it got, bind_to_port only whether it worked; both outcomes
  // are brought to one form, a positive port or a failure.
  port_ = wanted == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, wanted) ? wanted : -1);
  if (port_ <= 0) {
    why = "cannot listen on " + listen + ": " + std::strerror(errno);
    return false;
  }
  // The cast holds because the constructor makes server_ a ConsoleListener.
  static_cast<ConsoleListener&>(*server_).DeepenBacklog();
  // Must come before the first FreshSecret. A result of 1 means the library was already started,
  // so only a negative one is a failure.
  if (sodium_init() < 0) {
    why = "the random number source does not start";
    return false;
  }
  token_ = FreshSecret();
  hosts_ = {HostPort(host, port_)};
  if (IsLoopback(host) || AnyAddress(host))
    hosts_.insert({HostPort("localhost", port_), HostPort("127.0.0.1", port_), HostPort("::1", port_)});

  // The sense is reversed: Unhandled lets the request go on to its route, and Handled ends it.
  // Admit must therefore have filled in the response whenever it returns false.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });
  // The server calls this for error statuses, including those Refuse has already answered, so a
  // body that is present is left alone. An empty one comes from the library itself, for an unknown
  // path or a body over kMaxBody, and gets the usual JSON form.
  server_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    if (response.status == 404)
      Refuse(response, 404, "no such page or request: " + request.path);
    else
      Refuse(response, response.status, "the request was refused (HTTP " + std::to_string(response.status) + ")");
  });
  // Catches what escapes a handler. BadRequest does not come this far from a builder, since Answer
  // turns it into a 400.
  server_->set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr e) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
    Refuse(response, 500, "zaqctl console: the request failed: " + what, kExitFailure);
  });

  // The requests, each one zaqctl command line. Words from the request come
  // after "--", so that none is taken for an option.
  Route("/api/info", false, [](const httplib::Request&, const Json&) { return Call{{"info"}}; });
  Route("/api/files/tree", false, [](const httplib::Request&, const Json&) { return Call{{"files", "tree"}}; });
  Route("/api/files/get", false,
        [](const httplib::Request& r, const Json&) { return Call{{"files", "get", "--", Param(r, "path")}}; });
  Route("/api/files/put", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"path", "hex"});
    Call call{{"files", "put", "--", "-", Text(b, "path")}};
    // The "-" stands where a PC file name would go; the decoded bytes travel in call.input, which
    // Execute gives the command as its standard input.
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
    // Takes several variables in one command, in the order given: name=A&name=B becomes vars get
    // -- A B.
    const std::size_t count = r.get_param_value_count("name");
    if (count == 0) throw BadRequest("the parameter 'name' is missing (one for each variable)");
    Call call{{"vars", "get", "--"}};
    for (std::size_t i = 0; i < count; ++i) call.args.push_back(Checked(r.get_param_value("name", i), "name"));
    return call;
  });
  Route("/api/vars/set", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"name", "hex"});
    // The digits are passed on as text, not decoded by Bytes, so the command itself judges them.
    return Call{{"vars", "set", "--", Text(b, "name"), Text(b, "hex")}};
  });
  Route("/api/presets/ls", false, [](const httplib::Request& r, const Json&) {
    Call call{{"presets", "ls"}};
    // Options go in before the "--"; after it, --factory would be read as a preset's name.
    if (ParamFlag(r, "factory")) call.args.push_back("--factory");
    return call;
  });
  Route("/api/presets/show", false, [](const httplib::Request& r, const Json&) {
    Call call{{"presets", "show"}};
    if (ParamFlag(r, "factory")) call.args.push_back("--factory");
    call.args.insert(call.args.end(), {"--", Param(r, "preset")});
    return call;
  });
  Route("/api/presets/export", false, [](const httplib::Request& r, const Json&) {
    const std::string preset = Param(r, "preset");
    Call call{{"presets", "export", "--", preset, "-"}};
    // The browser's file name, used when Answer sends the output as raw bytes.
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
  // The last argument, true, makes this a job: the request is answered at once with a job number,
  // and the page follows it at /api/jobs/N.
  Route("/api/presets/backup", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"pc_folder", "force"});
    Call call{{"presets", "backup"}};
    if (Flag(b, "force")) call.args.push_back("--force");
    call.args.insert(call.args.end(), {"--", Text(b, "pc_folder")});
    return call;
  }, true);
  Route("/api/presets/restore", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"pc_folder", "no_factory_base"});
    Call call{{"presets", "restore"}};
    if (Flag(b, "no_factory_base")) call.args.push_back("--no-factory-base");
    call.args.insert(call.args.end(), {"--", Text(b, "pc_folder")});
    return call;
  }, true);
  Route("/api/actions", false, [](const httplib::Request&, const Json&) { return Call{{"actions", "show"}}; });
  Route("/api/schedule", false, [](const httplib::Request&, const Json&) { return Call{{"schedule", "show"}}; });
  Route("/api/schedule/lines", false, [](const httplib::Request&, const Json&) { return Call{{"schedule", "lines"}}; });
  Route("/api/schedule/load-lines", true, [](const httplib::Request&, const Json& b) {
    OnlyFields(b, {"lines"});
    const auto it = b.find("lines");
    if (it == b.end() || !it->is_array()) throw BadRequest("the body lacks the field 'lines', an array of strings");
    Call call{{"schedule", "load-lines", "-"}};
    for (const auto& line : *it) {
      if (!line.is_string()) throw BadRequest("every item of 'lines' is a string");
      const std::string text = Checked(line.get<std::string>(), "lines");
      // The lines are joined with "\n" to form the command's input, so a break inside an item
      // would turn one line into two.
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
    // Each member becomes one NAME=1 or NAME=0 word after --derog: {"x": true, "y": false} adds
    // x=1 and y=0. Null means no derogations, while an empty object is refused, as --derog would
    // have no words to follow it.
    const auto derogations = b.find("derogations");
    const bool derogating = derogations != b.end() && !derogations->is_null();
    if (derogating) {
      if (!derogations->is_object() || derogations->empty())
        throw BadRequest("the field 'derogations' is an object of names and true or false");
      call.args.push_back("--derog");
      for (const auto& item : derogations->items()) {
        if (!item.value().is_boolean()) throw BadRequest("the derogation '" + item.key() + "' is true or false");
        call.args.push_back(Checked(item.key(), "derogations") + "=" + (item.value().get<bool>() ? "1" : "0"));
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
    // The "--" also parts the type from the words after --derog, which could otherwise take it for
    // one more derogation.
    call.args.insert(call.args.end(), {"--", Text(b, "type")});
    return call;
  });
  // No builder means no command: Answer gives the session's own statistics instead.
  Route("/api/stats", false, nullptr);
  // Eighteen digits at most always fit in 64 bits, so stoull cannot overflow. Only jobsMutex_ is
  // taken, not unit_, which is what lets progress be read while the job holds the unit.
  server_->Get(R"(/api/jobs/(\d{1,18}))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t id = std::stoull(request.matches[1].str());
    std::lock_guard<std::mutex> hold(jobsMutex_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
      Refuse(response, 404, "no job " + std::to_string(id));
      return;
    }
    response.set_content(JobJson(it->second).dump() + "\n", "application/json");
  });
  // The pattern admits no further slash, so it cannot match an /api/ path; "/" alone matches with
  // an empty name and serves index.html.
  server_->Get(R"(/([A-Za-z0-9_.-]*))", [this](const httplib::Request& request, httplib::Response& response) {
    ServeAsset(request, response);
  });
  return true;
}

// Blocks while serving, and needs a successful Open before it. Being stopped before it could
// listen counts as served, not as a failure.
bool Console::Run(std::string& why) {
  entered_ = true;
  const bool served = stopping_ || server_->listen_after_bind();
  // Set before the join so that a Stop on another thread does not wait for the job as well.
  // Without it, a Stop after serving has ended, such as the destructor's, would wait forever for
  // the server to run.
  ended_ = true;
  if (jobThread_.joinable()) jobThread_.join();
  if (!served) why = "the console stopped serving";
  return served;
}

// Returns true to let the request reach its route; on false the response is already complete. The
// order matters: Host and Origin are checked before the token exchange, so those checks cover it
// too, and the session is asked for only after it.
bool Console::Admit(const httplib::Request& request, httplib::Response& response) {
  // A name that resolves here but is not ours is a page of another site
  // (DNS rebinding): refused before anything else.
  const std::string host = request.get_header_value("Host");
  // Listening on every address, any IP literal with the console's port is
  // one of its own.
  zaq::net::Endpoint named;
  std::string ignored;
  // The Host text must come back unchanged from Endpoint::Text, which writes the port; a header
  // that leaves the port out therefore fails even if parsing fills one in.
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
  // Browsers set Origin themselves, so a page of another site cannot claim this one. A missing
  // header reads as an empty string and is refused. `host` was matched against the console's own
  // addresses above.
  if (post && request.get_header_value("Origin") != "http://" + host) {
    Refuse(response, 403, "a changing request needs the Origin of the console's own page");
    return false;
  }
  // Comes before the session check because the page has no session yet. Returning false here means
  // answered, not refused.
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
    // Parameters after a semicolon are allowed, as in "application/json; charset=utf-8", but not a
    // longer type name. A plain HTML form cannot send this type.
    const std::string type = request.get_header_value("Content-Type");
    if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
      Refuse(response, 415, "a changing request sends a JSON body (Content-Type: application/json)");
      return false;
    }
  }
  return true;
}

// The lock covers both the comparison and the replacement, so of two requests with the same token
// only the first gets a session.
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
  // A seventeenth session pushes out the first; its page then gets 401 and needs a new address.
  if (sessions_.size() > kSessions) sessions_.erase(sessions_.begin());
  token_ = FreshSecret();
  response.set_content(Json{{"session", sessions_.back()}}.dump() + "\n", "application/json");
  // Called with secretsMutex_ held, so the callback must not call Token() or Url(); it is handed
  // the finished address instead.
  if (onNewAddress_) onNewAddress_(UrlWith(token_));
}

// Compares with every session, even after a match, so that the time taken does not tell which one
// matched. SameSecret stands left of || for that reason: the other way round, a match would skip
// the rest.
bool Console::HasSession(const std::string& given) {
  std::lock_guard<std::mutex> hold(secretsMutex_);
  bool found = false;
  for (const std::string& session : sessions_) found = SameSecret(given, session) || found;
  return found;
}

// Registers the path for both methods, so the wrong one gets a 405 that says what to do instead of
// a 404. The handlers capture copies, since they outlive this call.
void Console::Route(const std::string& path, bool post, Builder build, bool job) {
  auto answer = [this, build, post, job](const httplib::Request& request, httplib::Response& response) {
    Answer(request, response, build, post, job);
  };
  auto wrongMethod = [post](const httplib::Request&, httplib::Response& response) {
    Refuse(response, 405, post ? "this request changes the unit: POST it with a JSON body" : "this request is a GET");
  };
  if (post) {
    server_->Post(path, answer);
    server_->Get(path, wrongMethod);
  } else {
    server_->Get(path, answer);
    server_->Post(path, wrongMethod);
  }
}

// Checks the request, waits for the unit, runs the command and turns its exit status into an HTTP
// answer. The builder runs before any lock is taken, so a malformed request gets its 400 even
// while the unit is busy.
void Console::Answer(const httplib::Request& request, httplib::Response& response, Builder build, bool post, bool job) {
  Call call;
  try {
    Json body = Json::object();
    if (post) {
      // With exceptions turned off, a syntax error yields a discarded value, which the next line
      // refuses along with arrays and plain values.
      body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) throw BadRequest("the body is no JSON object");
    }
    if (build != nullptr) call = build(request, body);
  } catch (const BadRequest& e) {
    Refuse(response, 400, e.what());
    return;
  }
  // Branches off before unit_ is locked, because the job's own thread takes that lock.
  if (job) {
    StartJob(call, response);
    return;
  }
  std::unique_lock<std::timed_mutex> hold(unit_, std::defer_lock);
  if (!hold.try_lock_for(kBusyWait)) {
    std::string running = "another request";
    {
      // unit_ is not held here. The job thread takes jobsMutex_ while holding unit_, so nothing
      // may wait for unit_ with jobsMutex_ held, or the two could block each other for good.
      std::lock_guard<std::mutex> jobs(jobsMutex_);
      for (const auto& [id, j] : jobs_)
        if (j.state == "running") running = j.command;
    }
    Refuse(response, 503, "the unit is busy: " + running + " runs", kExitFailure);
    return;
  }
  if (build == nullptr) {
    // The link's cost so far: the console's own document.
    response.set_content(session_.StatsJson().dump(2) + "\n", "application/json");
    return;
  }
  std::string out, err;
  const int status = Execute(call, out, err);
  // The session is no longer needed, so the next request may start while this answer is put
  // together.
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
  // A failed command may still have printed a whole document, which is passed on; output that does
  // not parse becomes null. Raw output is bytes, not JSON, and is not tried.
  Json document = call.Raw() ? Json(nullptr) : Json::parse(out, nullptr, false);
  if (document.is_discarded()) document = nullptr;
  // A command line the command rejects is a 400; any other failure is a 422, for a request that
  // was understood but could not be carried out.
  Refuse(response, status == kExitUsage ? 400 : 422, err, status, document);
}

// The caller holds unit_. Exceptions become error text and kExitFailure here, which the job thread
// depends on: one that escaped a std::thread would end the whole program.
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

// The caller holds jobsMutex_, since the job thread updates these fields as it goes.
Json Console::JobJson(const Job& job) const {
  return {{"job", job.id},     {"command", job.command}, {"state", job.state},       {"done", job.done},
          {"count", job.count}, {"item", TextOrNull(job.item)}, {"document", job.document}, {"error", job.error}};
}

// Only one job runs at a time. jobsMutex_ is held from the check to the end, so two requests
// cannot both find the list idle.
void Console::StartJob(const Call& call, httplib::Response& response) {
  std::lock_guard<std::mutex> jobs(jobsMutex_);
  for (const auto& [id, job] : jobs_)
    if (job.state == "running") {
      Refuse(response, 503, "the unit is busy: " + job.command + " runs", kExitFailure);
      return;
    }
  // Joining with jobsMutex_ held cannot deadlock: the old thread changes its state in its last
  // locked section, so once no job is running it needs the mutex no more. Assigning over a
  // joinable thread would end the program.
  if (jobThread_.joinable()) jobThread_.join();
  Job job;
  job.id = nextJob_++;
  // Needs at least two words in the call, as in "presets backup"; this is also the text a busy
  // answer shows.
  job.command = call.args[0] + " " + call.args[1];
  jobs_[job.id] = job;
  // The last few jobs stay to be asked about.
  while (jobs_.size() > 16) jobs_.erase(jobs_.begin());
  const std::uint64_t id = job.id;
  // The call is copied and the job looked up by its number, because the request and its locals are
  // gone long before the thread ends.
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
      // Waits without a limit, unlike Answer: the page already has its job number, so the job
      // simply starts when the current request is done.
      std::lock_guard<std::timed_mutex> unit(unit_);
      status = Execute(call, out, err);
    }
    SetProgressObserver(nullptr);
    Json document = Json::parse(out, nullptr, false);
    std::lock_guard<std::mutex> hold(jobsMutex_);
    Job& j = jobs_[id];
    j.document = document.is_discarded() ? Json(nullptr) : document;
    j.state = status == kExitOk ? "done" : "failed";
    if (status == kExitOk) {
      // Success shows a full count even if the last progress report fell short, and no current
      // item. After a failure both stay, showing how far the job came.
      j.done = j.count;
      j.item.clear();
    } else {
      j.error = err;
    }
  });
  response.status = 202;
  // jobsMutex_ is still held, so the new thread cannot have changed the entry: the page sees the
  // job as it was created.
  response.set_content(JobJson(jobs_[id]).dump() + "\n", "application/json");
}

// Looks the name up in the console's table of assets and opens no path: "/app.js" asks for
// "app.js".
void Console::ServeAsset(const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  const ConsoleAsset* asset = FindConsoleAsset(name);
  if (asset == nullptr) {
    // The body set here is plain text for someone reading it in a browser; not being empty, it is
    // left as it is by the error handler.
    response.status = 404;
    response.set_content("no such page: " + request.path + "\n", "text/plain; charset=utf-8");
    return;
  }
  response.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
}

}  // namespace zaqctl
