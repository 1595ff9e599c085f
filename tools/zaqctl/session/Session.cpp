// SPDX-License-Identifier: Apache-2.0
#include "zaqctl/session/Session.h"

#include <unistd.h>

#include <cmath>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <ostream>
#include <sstream>

#include "zaq/demo/DemoUnits.h"
#include "zaq/fat/FAT.h"
#include "zaq/fat/FATOld.h"
#include "zaq/machine/Dummy.h"
#include "zaq/frame/IPreset.h"
#include "zaq/frame/PCInfo.h"
#include "zaq/services/ResultCodes.h"
#include "zaq/services/Tools.h"
#include "zaq/net/NetLink.h"
#include "zaq/server/UnitServer.h"
#include "zaqctl/output/Output.h"
#include "zaqctl/session/ChangeLog.h"
#include "zaqctl/session/ImageLock.h"
#include "zaqctl/session/Interrupt.h"
#include "zaqctl/output/Text.h"

namespace zaqctl {
namespace {

// Progress on stderr while a long operation runs, only on a terminal.
template <class Link>
void AttachProgress(Link& unit) {
  if (!isatty(fileno(stderr))) return;
  auto ticks = std::make_shared<int>(0);
  unit.SetProgressListener([ticks](bool enter, int depth) {
    // A command's own progress line says more: the spinner keeps off it.
    if (ProgressLineShown()) return;
    static const char kSpinner[] = "|/-\\";
    if (enter) {
      std::fprintf(stderr, "\r%c working", kSpinner[(*ticks)++ % 4]);
    } else if (depth == 0) {
      std::fprintf(stderr, "\r          \r");
    }
    std::fflush(stderr);
  });
}

constexpr const char kServedPrefix[] = "zaq://";

bool NamesServedUnit(const std::string& unit) { return unit.rfind(kServedPrefix, 0) == 0; }

// A project type that can name a file: four letters or digits. It comes
// from the unit, so nothing else may reach a path.
bool PlainProjectType(const std::string& type) {
  if (type.size() != 4) return false;
  for (const char c : type)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string PageList(const zaq::Variant& pages) {
  std::string text;
  for (const std::uint8_t page : pages.AsBytes()) text += (text.empty() ? "" : ", ") + std::to_string(page);
  return text.empty() ? "none" : text;
}

std::string AppDirOf(const GlobalOptions& options) {
  if (!options.appDir.empty()) return options.appDir;
  if (const char* home = std::getenv("ZAQ_HOME"); home && *home) return home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/zaq";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/zaq";
  return {};
}

int Session::Identify(std::ostream& err) {
  if (identified_) return kExitOk;
  zaq::Machine& machine = *machine_;
  const zaq::Result r = machine.ReadInfo();
  if (r == 0) {
    identified_ = true;
    return kExitOk;
  }
  // The description read, the password table not: the table or a file of
  // it is gone (a formatted PC file table keeps the description alone). The
  // commands that need the table say so; the others, files put among them,
  // are the way back.
  if (r == zaq::ZAQ_E_UNIDENTIFIED && machine.InfoRead()) {
    err << "zaqctl: note: the unit is identified, but its password table cannot be read (a file it needs may be "
           "missing from the PC file table: zaqctl files ls /PCInfo); the commands that need it fail, the others "
           "carry on\n";
    identified_ = true;
    return kExitOk;
  }
  if (r == zaq::ZAQ_E_UNIDENTIFIED && LegacyFiles()) return CarryOnLegacy(err);
  if (r == zaq::ZAQ_E_UNIDENTIFIED && DescriptionMissing()) return CarryOnWithoutDescription(err);
  return Fail(r, err, "identifying the unit");
}

bool Session::DescriptionMissing() const {
  // Identification set the PC file table up before it looked for the file.
  auto fat = std::dynamic_pointer_cast<zaq::FAT>(machine_->PCFiles());
  if (!fat) return false;
  zaq::TB bytes;
  const zaq::Result r = fat->ReadFileToTB(kDescriptionPath, bytes);
  return r == zaq::ZAQ_E_NO_FILE || r == zaq::ZAQ_E_NO_FOLDER;
}

int Session::AddHostDescription(const std::string& text, std::ostream& err) {
  if (!text.empty() && !machine_->Info()->AddFromBuffer(text)) {
    err << "zaqctl: the description '" << hostDescription_ << "' does not parse\n";
    return Fail(zaq::ZAQ_E_UNIDENTIFIED, err, "identifying the unit");
  }
  return kExitOk;
}

int Session::CarryOnLegacy(std::ostream& err) {
  // The legacy generation: the product's description comes from the host.
  zaq::Machine& machine = *machine_;
  const std::string type = machine.Info()->Value("ProjectType").AsText();
  const std::string dir = AppDirOf(options_);
  std::string text;
  bool fromFile = true;
  if (options_.describe) {
    hostDescription_ = *options_.describe;
  } else if (!dir.empty() && PlainProjectType(type) &&
             std::filesystem::is_regular_file(dir + "/CFGFiles/" + type + ".txt")) {
    hostDescription_ = dir + "/CFGFiles/" + type + ".txt";
  } else {
    fromFile = false;
    text = zaq::demo::LegacyHostDescription(type);
    hostDescription_ = text.empty() ? "none" : "built-in for " + type;
  }
  if (fromFile && !ReadHostDescription(text, err)) return kExitFailure;
  if (int s = AddHostDescription(text, err); s != 0) return s;
  // Every command on such a unit would repeat it: info gives it, and -v.
  if (options_.verbose)
    err << "zaqctl: note: the unit keeps no description file (legacy flat file table); using what "
           "identification set up: PC files at location "
        << int(machine.PCFiles()->Loc()) << ", user presets at " << PageList(machine.UserPresets()->Loc())
        << ", factory presets at " << PageList(machine.FactoryPresets()->Loc())
        << "; product description: " << hostDescription_ << "\n";
  identified_ = true;
  return kExitOk;
}

int Session::CarryOnWithoutDescription(std::ostream& err) {
  // A current unit whose description file is gone (its table formatted
  // with --erase-description, or the file removed): identification placed
  // its PC file table, and a description the host gives places the rest.
  zaq::Machine& machine = *machine_;
  const std::string where = "location " + Hex(machine.PCFiles()->Loc(), 2);
  if (!options_.describe) {
    const int status = Fail(zaq::ZAQ_E_UNIDENTIFIED, err, "identifying the unit");
    err << "  the unit's PC file table at " << where << " holds no description file (" << ToUtf8(kDescriptionPath)
        << "): --describe FILE gives zaqctl one, and zaqctl --describe FILE files put FILE /PCInfo/PCInfo.txt gives "
           "it back to the unit\n";
    return status;
  }
  hostDescription_ = *options_.describe;
  std::string text;
  if (!ReadHostDescription(text, err)) return kExitFailure;
  if (int s = AddHostDescription(text, err); s != 0) return s;
  const zaq::PCInfo& info = *machine.Info();
  if (info.Value("PagePreset[]").kind() == zaq::Variant::Kind::List)
    machine.UserPresets()->Loc(zaq::Variant::Bytes(info.Value("PagePreset[]").AsBytes()));
  if (info.Value("PageFactory[]").kind() == zaq::Variant::Kind::List)
    machine.FactoryPresets()->Loc(zaq::Variant::Bytes(info.Value("PageFactory[]").AsBytes()));
  err << "zaqctl: note: the unit's PC file table at " << where << " holds no description file ("
      << ToUtf8(kDescriptionPath) << "); using '" << hostDescription_
      << "' (zaqctl --describe FILE files put FILE /PCInfo/PCInfo.txt gives it back to the unit)\n";
  identified_ = true;
  return kExitOk;
}

bool Session::ReadHostDescription(std::string& text, std::ostream& err) const {
  if (zaq::Result read = zaq::Tools().FileTools->FullFileReadText(hostDescription_, text); read != 0) {
    err << "zaqctl: cannot read the description file '" << hostDescription_ << "': " << zaq::DescribeCode(read)
        << "\n";
    return false;
  }
  return true;
}

int Session::IdentifyWithVars(std::ostream& err) {
  if (int s = Identify(err); s != 0) return s;
  if (zaq::Result r = machine_->ReadVars(); r != 0) return Fail(r, err, "loading the variable table");
  return kExitOk;
}

std::string Session::Product() const {
  const zaq::Variant type = machine_->Info()->Value("ProjectType");
  if (!identified_ || type.kind() != zaq::Variant::Kind::Text) return "";
  std::string name, subName;
  machine_->LookupProjectName(type.AsText(), name, subName);
  const std::string product = name + (subName.empty() ? "" : " " + subName);
  const std::size_t first = product.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return ToUtf8(product.substr(first, product.find_last_not_of(' ') - first + 1));
}

bool Session::LegacyFiles() const {
  return std::dynamic_pointer_cast<zaq::FATOld>(machine_->PCFiles()) != nullptr;
}

std::unique_ptr<Session> Session::Open(const GlobalOptions& options, std::ostream& err) {
  std::unique_ptr<Session> session(new Session);
  session->options_ = options;
  std::shared_ptr<zaq::DeviceLink> link;
  if (NamesServedUnit(options.unit)) {
    if (!session->Connect(err)) return nullptr;
    link = session->net_;
  } else {
    session->unit_ = zaq::demo::MakeDemoUnit(options.unit);
  }
  if (!link && !session->unit_) {
    std::error_code ec;
    if (!std::filesystem::exists(options.unit, ec)) {
      err << "zaqctl: no built-in unit and no unit image file named '" << options.unit
          << "' (built-in units: ";
      const char* separator = "";
      for (const auto& unit : zaq::demo::DemoUnits()) {
        err << separator << unit.name;
        separator = ", ";
      }
      err << ")\n";
      return nullptr;
    }
    // A served image: its server locks the image, and always its journal.
    // The image's lock moves to each file the server saves, so a run may
    // win the new file first and find the journal held: it waits too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
    // From the moment the lock is held, Ctrl-C says the image is as it was.
    session->fromFile_ = true;
    SetInterruptNote(session->UnchangedNote());
    for (bool noted = false;;) {
      // What is left of the wait, whole seconds, on a later try.
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
      session->lock_ = ImageLock::Acquire(
          options.unit, options.readOnly ? ImageLock::Mode::Shared : ImageLock::Mode::Exclusive,
          noted ? std::max<int>(0, static_cast<int>(left.count())) : options.waitSeconds, err);
      if (!session->lock_) return nullptr;
      session->unit_ = std::make_shared<zaq::sim::SimUnit>();
      std::string why;
      // A served image that its server left without saving keeps its last
      // acknowledged writes in its journal: they are part of the unit.
      std::error_code journalEc;
      const bool journaled = std::filesystem::exists(zaq::net::UnitServer::JournalPath(options.unit), journalEc);
      const zaq::Result r = journaled ? zaq::net::UnitServer::LoadImage(options.unit, *session->unit_, why)
                                      : session->unit_->LoadImage(options.unit, why);
      if (r == 0) break;
      if (r == zaq::ZAQ_E_NET_SERVE && std::chrono::steady_clock::now() < deadline) {
        session->lock_.reset();
        if (!noted)
          err << "zaqctl: waiting for the unit image '" << options.unit << "', served by a unit server (at most "
              << options.waitSeconds << " seconds, --wait SECONDS)\n";
        noted = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      err << "zaqctl: cannot open unit image '" << options.unit << "': " << why << " (" << zaq::DescribeCode(r)
          << ")\n";
      return nullptr;
    }
  }
  SetInterruptNote(session->UnchangedNote());
  session->since_ = UtcNow();
  if (session->unit_) {
    session->unit_->EnableLog(false);
    session->unit_->ResetCounters();
    session->unit_->SetCallDelay(std::chrono::milliseconds(options.linkDelayMs));
    AttachProgress(*session->unit_);
    link = session->unit_;
  } else {
    AttachProgress(*session->net_);
  }
  session->host_ = std::make_shared<Host>();
  zaq::Dummy factory;
  session->machine_ = factory.CreateMachine();
  session->machine_->Upgrade(session->host_);
  session->machine_->Protocole(link);
  session->machine_->AppPath(AppDirOf(options));
  // The key is the session's own: the process's stays as it is, for the
  // other sessions a process holds.
  if (options.tableKey) session->machine_->TableFileKey(FromUtf8(*options.tableKey));
  // A run that only reads shares the image and never saves it: a change cut
  // short is completed by the next run that changes the unit.
  session->machine_->CompletesCutChanges(!options.readOnly);
  return session;
}

Session::~Session() {
  if (machine_) machine_->Destroy();
  if (net_) net_->Close();
}

bool Session::Connect(std::ostream& err) {
  const std::string& unit = options_.unit;
  if (options_.linkDelayMs > 0) {
    err << "zaqctl: failed: --link-delay slows a simulated unit; a served unit's delay is set where it is "
           "served (zaqctl serve --link-delay MS)\n";
    return false;
  }
  zaq::net::NetLinkOptions connect;
  connect.address = unit;
  std::string why;
  if (!options_.unitKey.empty()) {
    if (zaq::Result r = zaq::net::ReadKeyFile(options_.unitKey, connect.key, why); r != 0) {
      err << "zaqctl: failed: cannot read the unit key: " << why << " (" << zaq::DescribeCode(r) << ")\n";
      return false;
    }
  } else if (const char* text = std::getenv("ZAQ_UNIT_KEY"); text && *text) {
    if (zaq::Result r = zaq::net::KeyFromText(text, connect.key, why); r != 0) {
      err << "zaqctl: failed: ZAQ_UNIT_KEY holds no unit key: " << why << " (" << zaq::DescribeCode(r) << ")\n";
      return false;
    }
  } else {
    err << "zaqctl: failed: the unit " << unit << " lets in only the holders of its key: give its key file "
           "with --unit-key KEYFILE (or its key line in ZAQ_UNIT_KEY)\n";
    return false;
  }
  connect.timeout = std::chrono::milliseconds(std::lround(options_.timeoutSeconds * 1000));
  connect.wait = std::chrono::seconds(options_.waitSeconds);
  // The link keeps the callback: it holds nothing of this frame.
  connect.onBusy = [&err, noted = std::make_shared<bool>(false), unit,
                    wait = options_.waitSeconds](const zaq::net::BusyInfo& busy) {
    if (*noted) return;
    *noted = true;
    err << "zaqctl: waiting for the unit " << unit << ", in use by " << busy.Text() << " (at most " << wait
        << (wait == 1 ? " second" : " seconds") << ", --wait SECONDS)\n";
  };
  net_ = std::make_shared<zaq::net::NetLink>();
  if (zaq::Result r = net_->Connect(connect); r != 0) {
    err << "zaqctl: failed: connecting to the unit " << unit << ": " << zaq::DescribeCode(r) << "\n";
    if (!net_->LastError().empty()) err << "  " << net_->LastError() << "\n";
    if (r == zaq::ZAQ_E_NET_BUSY) err << "  (--wait SECONDS waits for the session to end)\n";
    return false;
  }
  return true;
}

zaq::sim::SimUnit::Counter Session::Counters(const std::string& member) const {
  return net_ ? net_->Counters(member) : unit_->Counters(member);
}

void Session::SetProgressControl(std::shared_ptr<zaq::ProgressControl> control, const std::string& member) {
  if (net_)
    net_->SetProgressControl(std::move(control), member);
  else
    unit_->SetProgressControl(std::move(control), member);
}

const std::vector<zaq::ErrorReport>& Session::Reports() const { return host_->Reports(); }

int Session::Fail(zaq::Result result, std::ostream& err, const std::string& what) const {
  err << RenderFailure(result, host_->Reports(), what);
  // A dropped link or a late answer: what the link saw.
  if (net_ && !net_->Connected() && !net_->LastError().empty())
    err << "  the link to " << options_.unit << ": " << net_->LastError() << "\n";
  if (result == zaq::ZAQ_E_UNSUPPORTED && identified_ && LegacyFiles())
    err << "  this unit is of the legacy generation: it keeps this table in a format the component does not "
           "read or write\n";
  return kExitFailure;
}

std::string Session::UnchangedNote() const {
  return fromFile_ ? "the unit image '" + options_.unit + "' is unchanged" : "";
}

int Session::Finish(std::ostream& err) {
  SetInterruptNote(UnchangedNote());
  return Save(err, false);
}

int Session::SaveChanges(std::ostream& err) { return Save(err, true); }

int Session::Save(std::ostream& err, bool goOn) {
  // A served unit keeps every write its server answered: nothing to save here.
  const std::uint64_t writes = WriteCalls();
  if (net_ || writes == savedWrites_) return kExitOk;
  if (!fromFile_) {
    if (!builtInNoted_)
      err << "zaqctl: note: changes to the built-in unit " << options_.unit
          << " are not kept; zaqctl unit create --from " << options_.unit
          << " FILE makes a unit image that keeps them\n";
    builtInNoted_ = true;
    savedWrites_ = writes;
    return kExitOk;
  }
  // Readers share the image: a save by one could throw away what another
  // reader saved.
  if (options_.readOnly) {
    err << "zaqctl: failed: the command only reads the unit, yet changed it; the change is not saved to '"
        << options_.unit << "'\n";
    return kExitFailure;
  }
  const InterruptsHeld held;
  // A save puts a new file in the image's place. A session that goes on
  // (the console's, a batch's) holds the new file from before it takes the
  // image's place, so that no run waiting for the image gets in between and
  // changes the image under it.
  if (goOn && lock_) {
    zaq::Result saved = 0;
    std::string why;
    auto fresh = ImageLock::SaveOver(
        options_.unit, [&](const std::string& file) { return (saved = unit_->SaveImage(file)) == 0; }, why);
    if (!fresh) {
      err << "zaqctl: the unit changed but could not be saved to '" << options_.unit << "': "
          << (saved != 0 ? zaq::DescribeCode(saved) : why) << "\n";
      return kExitFailure;
    }
    lock_ = std::move(fresh);
  } else if (zaq::Result r = unit_->SaveImage(options_.unit); r != 0) {
    err << "zaqctl: the unit changed but could not be saved to '" << options_.unit
        << "': " << zaq::DescribeCode(r) << "\n";
    return kExitFailure;
  }
  savedWrites_ = writes;
  SetInterruptNote("the command had ended; its changes are saved to '" + options_.unit + "'");
  return kExitOk;
}

namespace {

constexpr const char* kLinkMembers[] = {"Read",    "CopyZAQDataToTB", "WWrite",       "Copy",
                                        "CopyTBToZAQData", "GetInfo",  "ReadAutoError"};

bool ReadsBytes(const std::string& member) {
  return member == "Read" || member == "CopyZAQDataToTB" || member == "GetInfo";
}

}  // namespace

std::map<std::string, std::uint64_t> Session::CallCounts() const {
  std::map<std::string, std::uint64_t> calls;
  for (const char* member : kLinkMembers)
    if (const auto counter = Counters(member); counter.calls > 0) calls[member] = counter.calls;
  return calls;
}

std::uint64_t Session::WriteCalls() const {
  std::uint64_t calls = 0;
  for (const char* member : {"WWrite", "Copy", "CopyTBToZAQData"}) calls += Counters(member).calls;
  return calls;
}

nlohmann::ordered_json Session::StatsJson() const {
  Json members = Json::array();
  std::uint64_t calls = 0, errors = 0, read = 0, written = 0;
  double seconds = 0;
  for (const char* member : kLinkMembers) {
    const auto counter = Counters(member);
    if (counter.calls == 0) continue;
    members.push_back({{"member", member}, {"calls", counter.calls}, {"bytes", counter.bytes}});
    calls += counter.calls;
    errors += counter.failures;
    seconds += counter.seconds;
    (ReadsBytes(member) ? read : written) += counter.bytes;
  }
  return {{"calls", calls},
          {"errors", errors},
          {"bytes_read", read},
          {"bytes_written", written},
          {"call_time_us", static_cast<std::uint64_t>(std::llround(seconds * 1e6))},
          {"members", members}};
}

void Session::PrintStats(std::ostream& err) const {
  const Json stats = StatsJson();
  err << "zaqctl: link calls:";
  for (const auto& member : stats["members"])
    err << " " << member["member"].get<std::string>() << " " << member["calls"].get<std::uint64_t>();
  if (stats["calls"].get<std::uint64_t>() == 0) err << " none";
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", static_cast<double>(stats["call_time_us"].get<std::uint64_t>()) / 1000);
  err << "\nzaqctl: " << stats["calls"].get<std::uint64_t>() << " calls, ";
  // A link that answered every call says nothing of failures.
  if (const auto errors = stats["errors"].get<std::uint64_t>(); errors > 0)
    err << errors << (errors == 1 ? " error, " : " errors, ");
  err << stats["bytes_read"].get<std::uint64_t>()
      << " bytes read, " << stats["bytes_written"].get<std::uint64_t>() << " bytes written, " << time
      << " ms in calls\n";
}

std::string RenderFailure(zaq::Result result, const std::vector<zaq::ErrorReport>& reports,
                          const std::string& what) {
  const zaq::ErrorReport* report = nullptr;
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->code == result) {
      report = &*it;
      break;
    }
  std::string text = "zaqctl: failed: " + (what.empty() ? "" : what + ": ");
  if (report != nullptr) {
    text += report->source + ": " + zaq::DescribeCode(result) + "\n";
    if (!report->text.empty()) text += "  text: " + ToUtf8(report->text) + "\n";
    return text;
  }
  text += zaq::DescribeCode(result) + "\n";
  // A code passed on or translated: the last report says what went wrong first.
  if (!reports.empty()) {
    const zaq::ErrorReport& last = reports.back();
    text += "  reported before it: " + last.source + ": " + zaq::DescribeCode(last.code) + "\n";
    if (!last.text.empty()) text += "  text: " + ToUtf8(last.text) + "\n";
  }
  return text;
}

}  // namespace zaqctl
