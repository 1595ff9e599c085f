/*
 * Opens a simulated unit, links a Machine to it, and turns result codes into failure text. Open
 * tries the built-in units first, then an image file, and joins unit, host object and Machine.
 * While commands run, the host object collects the reports that Fail later searches, and the unit
 * counts the calls that Finish reads to decide whether to save.
 */
#include "zaqctl/Session.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "demo/DemoUnits.h"
#include "frame/Dummy.h"
#include "frame/services/ResultCodes.h"
#include "frame/services/Tools.h"
#include "zaqctl/Text.h"

namespace zaqctl {
namespace {

// Progress on stderr while a long operation runs, only on a terminal.
void AttachProgress(zaq::sim::SimUnit& unit) {
  if (!isatty(fileno(stderr))) return;
  auto ticks = std::make_shared<int>(0);
  // The lambda holds its own reference to the counter, so the count outlives this function. The
  // fifth enter has count 4, and 4 % 4 picks the first spinner character again.
  unit.SetProgressListener([ticks](bool enter, int depth) {
    static const char kSpinner[] = "|/-\\";
    if (enter) {
      std::fprintf(stderr, "\r%c working", kSpinner[(*ticks)++ % 4]);
    } else if (depth == 0) {
      // Ten blanks cover the nine characters of the spinner text. Only the outermost exit wipes
      // it, so nested calls don't make it flicker.
      std::fprintf(stderr, "\r          \r");
    }
    std::fflush(stderr);
  });
}

std::uint64_t WriteCalls(const zaq::sim::SimUnit& unit) {
  std::uint64_t calls = 0;
  for (const char* member : {"WWrite", "Copy", "CopyTBToZAQData"})
    calls += unit.Counters(member).calls;
  return calls;
}

}  // namespace

std::unique_ptr<Session> Session::Open(const GlobalOptions& options, std::ostream& err) {
  std::unique_ptr<Session> session(new Session);
  session->options_ = options;
  // The key is set outside the session object, so the destructor resets it, also when Open returns
  // early.
  if (options.tableKey) zaq::SetTableFileKey(FromUtf8(*options.tableKey));
  session->unit_ = zaq::demo::MakeDemoUnit(options.unit);
  if (!session->unit_) {
    std::error_code ec;
    // With an error code passed in, exists doesn't throw; a path that can't be examined counts as
    // not found.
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
    session->unit_ = std::make_shared<zaq::sim::SimUnit>();
    std::string why;
    if (zaq::Result r = session->unit_->LoadImage(options.unit, why); r != 0) {
      err << "zaqctl: cannot open unit image '" << options.unit << "': " << why << " ("
          << zaq::DescribeCode(r) << ")\n";
      return nullptr;
    }
    session->fromFile_ = true;
  }
  session->unit_->EnableLog(false);
  // Finish relies on these counters, so counting starts afresh once the unit is loaded.
  session->unit_->ResetCounters();
  AttachProgress(*session->unit_);
  session->host_ = std::make_shared<Host>();
  zaq::Dummy factory;
  session->machine_ = factory.CreateMachine();
  session->machine_->Upgrade(session->host_);
  session->machine_->Protocole(session->unit_);
  return session;
}

Session::~Session() {
  // machine_ is still null when Open gave up before creating it.
  if (machine_) machine_->Destroy();
  zaq::ResetTableFileKey();
}

const std::vector<zaq::ErrorReport>& Session::Reports() const { return host_->Reports(); }

int Session::Fail(zaq::Result result, std::ostream& err) const {
  err << RenderFailure(result, host_->Reports());
  return 1;
}

int Session::Finish(std::ostream& err) {
  // Changes to a built-in unit are dropped. For a file, calls are counted, not differences, so
  // rewriting equal data also saves.
  if (!fromFile_ || WriteCalls(*unit_) == 0) return 0;
  if (zaq::Result r = unit_->SaveImage(options_.unit); r != 0) {
    err << "zaqctl: the unit changed but could not be saved to '" << options_.unit
        << "': " << zaq::DescribeCode(r) << "\n";
    return 1;
  }
  return 0;
}

std::string RenderFailure(zaq::Result result, const std::vector<zaq::ErrorReport>& reports) {
  const zaq::ErrorReport* report = nullptr;
  // Searched from the newest, so a code reported twice is shown with its latest source and text.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->code == result) {
      report = &*it;
      break;
    }
  std::string text = "zaqctl: failed: ";
  if (report != nullptr) {
    text += report->source + ": " + zaq::DescribeCode(result) + "\n";
    if (!report->text.empty()) text += "  text: " + ToUtf8(report->text) + "\n";
    return text;
  }
  text += zaq::DescribeCode(result) + " (returned without a report)\n";
  // A code passed on or translated: the last report says what went wrong first.
  if (!reports.empty()) {
    const zaq::ErrorReport& last = reports.back();
    text += "  after: " + last.source + ": " + zaq::DescribeCode(last.code) + "\n";
    if (!last.text.empty()) text += "  text: " + ToUtf8(last.text) + "\n";
  }
  return text;
}

}  // namespace zaqctl
