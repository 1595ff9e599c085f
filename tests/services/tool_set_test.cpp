// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "zaq/services/Tools.h"

namespace zaq {
namespace {

TEST(CreateSiblingObject, KnownIdentifiers) {
  struct Case {
    const char* id;
    bool known;
  };
  const Case cases[] = {
      {"KZN_StandardTools.Standard", true},
      {"KZN_StandardTools.FileTools", true},
      {"ZAQString.CZAQString", true},
      {"ZAQTime.CZAQTime", true},
      {"", false},
      {".", false},
      {"Standard", false},
      {"KZN_StandardTools", false},
      {"KZN_StandardTools.", false},
      {"KZN_StandardTools.CZAQString", false},  // a class of another component
      {"ZAQString.Standard", false},
      {"ZAQTime.CZAQString", false},
      {"kzn_standardtools.standard", false},
      {"KZN_StandardTools.Standard.X", false},
      {"KZN_StandardTools..Standard", false},
      {"Other.Standard", false},
      {".Standard", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CreateSiblingObject(c.id) != nullptr, c.known) << c.id;
}

TEST(CreateSiblingObject, HandsOutFreshObjects) {
  const auto a = CreateSiblingObject("KZN_StandardTools.Standard");
  const auto b = CreateSiblingObject("KZN_StandardTools.Standard");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(std::static_pointer_cast<StandardTools>(a)->BytesToLong(1, 2), 258);
}

TEST(Tools, OneSetPerThreadStartedOnFirstUse) {
  const ToolSet& mine = Tools();
  ASSERT_TRUE(mine.CZAQString && mine.CZAQTime && mine.Standard && mine.FileTools);
  EXPECT_EQ(&Tools(), &mine);
  EXPECT_EQ(Tools().Standard.get(), mine.Standard.get());
  EXPECT_EQ(mine.Standard->BytesToLong(0x12, 0x34), 0x1234);
  EXPECT_EQ(mine.FileTools->ExtractFileName("a/b"), "b");
  EXPECT_EQ(mine.CZAQString->LeftUniversel(std::string("abc"), 1), "a");

  const void* other = nullptr;
  bool complete = false;
  std::thread([&] {
    const ToolSet& theirs = Tools();
    other = theirs.Standard.get();
    complete = theirs.CZAQString && theirs.CZAQTime && theirs.Standard && theirs.FileTools;
  }).join();
  EXPECT_TRUE(complete);
  EXPECT_NE(other, mine.Standard.get());
}

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The built-in key is compared with EXPECT_TRUE so that a failure does not print it.
TEST(TableFileKey, DefaultEnvironmentAndOverride) {
  ResetTableFileKey();
  std::string builtin;
  {
    ScopedEnv env("ZAQ_TABLE_KEY", nullptr);
    builtin = TableFileKey();
    // docs/FORMATS.md names the default: images sealed under it by earlier
    // versions and by other clients must keep opening.
    EXPECT_TRUE(builtin == "Mauve Kettle Orchard");
  }
  {
    ScopedEnv env("ZAQ_TABLE_KEY", "");
    EXPECT_TRUE(TableFileKey() == builtin) << "an empty setting counts as unset";
  }
  {
    ScopedEnv env("ZAQ_TABLE_KEY", "from the environment");
    EXPECT_EQ(TableFileKey(), "from the environment");
    SetTableFileKey("from the host");
    EXPECT_EQ(TableFileKey(), "from the host");
    SetTableFileKey("");
    EXPECT_EQ(TableFileKey(), "") << "the override wins even when empty";
    ResetTableFileKey();
    EXPECT_EQ(TableFileKey(), "from the environment");
  }
  {
    ScopedEnv env("ZAQ_TABLE_KEY", nullptr);
    SetTableFileKey("host");
    EXPECT_EQ(TableFileKey(), "host");
    ResetTableFileKey();
    EXPECT_TRUE(TableFileKey() == builtin);
  }
}

TEST(Trace, WrittenToStderrOnlyWhenEnabled) {
  struct Case {
    const char* value;  // nullptr: unset
    bool enabled;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}};
  for (const auto& c : cases) {
    ScopedEnv env("ZAQ_TRACE", c.value);
    EXPECT_EQ(TraceEnabled(), c.enabled) << (c.value ? c.value : "(unset)");
    testing::internal::CaptureStderr();
    Trace("step 1: 2 ms");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.enabled ? "step 1: 2 ms\n" : "") << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace zaq
