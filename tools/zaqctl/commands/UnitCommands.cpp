// SPDX-License-Identifier: Apache-2.0
// zaqctl unit: built-in units and unit image files.
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>

#include "zaq/demo/DemoUnits.h"
#include "zaq/services/ResultCodes.h"
#include "zaqctl/commands/Commands.h"
#include "zaqctl/session/ImageLock.h"
#include "zaqctl/commands/PcFile.h"

namespace zaqctl {

// Registers list and create. Neither callback opens a session: list prints what DemoUnits() gives,
// and create saves a built-in unit to a file, so the image lock is taken here by hand.
void AddUnitCommands(CLI::App& app, Context& context) {
  auto* unit = app.add_subcommand("unit", "built-in demo units and unit image files");
  unit->require_subcommand(1);
  unit->footer("Examples:\n  zaqctl unit list\n  zaqctl unit create --from demo-legacy old.zaqunit");

  auto* list = unit->add_subcommand("list", "list the built-in units");
  list->footer("Example:\n  zaqctl unit list --json");
  list->callback([&context] {
    if (context.options.json) {
      Json j = Json::array();
      for (const auto& info : zaq::demo::DemoUnits())
        j.push_back({{"name", info.name}, {"description", info.description}});
      PrintJson(*context.out, j);
      return;
    }
    // The longest name sets the column, so the subtraction below cannot go under zero. With names
    // of 4 and 11 characters the width is 11, and they are followed by 9 and 2 spaces.
    std::size_t width = 0;
    for (const auto& info : zaq::demo::DemoUnits()) width = std::max(width, info.name.size());
    for (const auto& info : zaq::demo::DemoUnits())
      *context.out << info.name << std::string(width + 2 - info.name.size(), ' ') << info.description << "\n";
  });

  auto* create = unit->add_subcommand("create", "write a built-in unit to a unit image file");
  // The value set here is what create copies when --from is absent; capture_default_str shows it
  // in the help.
  auto from = std::make_shared<std::string>("demo");
  auto out = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  create->add_option("--from", *from, "built-in unit to copy")->capture_default_str();
  create->add_option("OUT", *out, "unit image file to write (- for standard output)")->required();
  create->add_flag("--force", *force, "overwrite an existing file (the work kept in it is lost)");
  create->footer("Example:\n  zaqctl unit create --from demo my.zaqunit\n"
                 "  zaqctl --unit my.zaqunit info\n"
                 "  zaqctl unit create --from demo-legacy my.zaqunit --force   # over the image, and its work");
  create->callback([&context, from, out, force] {
    // The name is settled before the output file is looked at, so a mistyped one leaves an
    // existing image alone.
    auto source = zaq::demo::MakeDemoUnit(*from);
    if (!source) {
      *context.err << "zaqctl: no built-in unit named '" << *from << "' (see zaqctl unit list)\n";
      context.status = kExitFailure;
      return;
    }
    PcFile file(*out, PcFile::Use::Write);
    // With an error code, exists() returns false instead of throwing when the path cannot be
    // examined.
    std::error_code ec;
    // Taken before the write, because the closing message still needs to know whether an image was
    // replaced. "-" is never looked up as a file name.
    const bool exists = !file.Standard() && std::filesystem::exists(*out, ec);
    if (exists && !*force) {
      *context.err << "zaqctl: failed: '" << *out << "' exists and may hold work; nothing was written "
                   << "(--force overwrites it)\n";
      context.status = kExitFailure;
      return;
    }
    // A run working on the image finishes first: its save would undo this one.
    std::unique_ptr<ImageLock> lock;
    // Reached with an existing file only under --force. The lock is declared outside this block so
    // that it is held through SaveImage and Give until the callback ends; a new file needs none.
    if (exists) {
      lock = ImageLock::Acquire(*out, ImageLock::Mode::Exclusive, context.options.waitSeconds, *context.err);
      if (!lock) {
        context.status = kExitFailure;
        return;
      }
    }
    if (zaq::Result r = source->SaveImage(file.Path()); r != 0) {
      *context.err << "zaqctl: failed: cannot write '" << file.Shown() << "': " << zaq::DescribeCode(r)
                   << "\n";
      context.status = kExitFailure;
      return;
    }
    // Success is reported only after this, since SaveImage wrote to file.Path() and Give can still
    // fail.
    if (!file.Give(*context.out, *context.err)) {
      context.status = kExitFailure;
      return;
    }
    // The image itself went to standard output, so a message there would be added to its bytes.
    if (file.Standard()) return;
    if (context.options.json)
      PrintJson(*context.out, {{"unit", *from}, {"pc_file", *out}});
    else
      *context.out << "wrote unit '" << *from << "' to " << *out << (exists ? ", over the image it held" : "")
                   << "\n";
  });
}

}  // namespace zaqctl
