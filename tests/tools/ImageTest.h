// SPDX-License-Identifier: Apache-2.0
// zaqctl run in-process against a unit image file of the demo unit, made
// anew for every test in a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "zaq/fat/FAT.h"
#include "zaq/machine/Dummy.h"
#include "zaq/machine/Machine.h"
#include "zaq/sim/SimUnit.h"
#include "zaqctl/App.h"

namespace zaq::testing {

using Args = std::vector<std::string>;

struct RunResult {
  int status;
  std::string out, err;
};

// Runs one zaqctl command line; output and errors are captured, `input` is
// what the command reads (as from its standard input).
inline RunResult RunZaqctl(Args args, const std::string& input = "") {
  args.insert(args.begin(), "zaqctl");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  std::istringstream in(input);
  const int status = zaqctl::Run(static_cast<int>(argv.size()), argv.data(), out, err, in);
  return {status, out.str(), err.str()};
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("zaqctl-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    // Each test's host folder is its own: the change records of one test's
    // image are no other test's.
    ::setenv("ZAQ_HOME", (dir / "home").c_str(), 1);
    image = (dir / "unit.zaqunit").string();
    ASSERT_EQ(Zaqctl({"unit", "create", "--from", "demo", image}, false).status, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs zaqctl on the image (or on the built-in unit when onImage is false).
  RunResult Zaqctl(Args args, bool onImage = true, const std::string& input = "") {
    if (onImage) args.insert(args.begin(), {"--unit", image});
    return RunZaqctl(std::move(args), input);
  }

  // The JSON output of a command that must succeed.
  nlohmann::json Json(Args args) {
    args.insert(args.begin(), "--json");
    const auto r = Zaqctl(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }

  std::string ImageBytes() const {
    std::ifstream in(image, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::shared_ptr<sim::SimUnit> LoadUnit() const {
    auto unit = std::make_shared<sim::SimUnit>();
    std::string why;
    EXPECT_EQ(unit->LoadImage(image, why), 0) << why;
    return unit;
  }

  // Loads the table at `loc` of the image with the component, lets `edit`
  // change it or the unit's memory, and saves the image.
  void EditTable(std::uint8_t loc, const std::function<void(FAT&, sim::SimUnit&)>& edit) {
    auto unit = LoadUnit();
    auto machine = Dummy().CreateMachine();
    machine->Upgrade(std::make_shared<DefaultUpgrade>());
    machine->Protocole(unit);
    auto fat = std::make_shared<FAT>();
    fat->SetLink(machine);
    ASSERT_EQ(fat->ReadFromOne(loc), 0);
    edit(*fat, *unit);
    ASSERT_EQ(unit->SaveImage(image), 0);
    machine->Destroy();
  }

  std::filesystem::path dir;
  std::string image;
};

}  // namespace zaq::testing
