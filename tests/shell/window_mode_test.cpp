/*
 * Checks the pure calculations behind the mode switch with tables of inputs and results: parsing
 * and formatting sizes, choosing a size per mode, placing the target rectangle and spacing the
 * animation frames. Stored text is parsed, replaced by a default when malformed, clamped to the
 * limits of the mode and then centred on the current window. The last group repeats the size rules
 * through a real database, where an unreadable file must also lead to the defaults.
 */
#include "app/window_mode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/meta.h"
#include "support/test_db.h"

namespace mirelo {
namespace {

constexpr LogicalRect kWorkArea{0, 0, 1920, 1040};

TEST(ParseWindowSize, AcceptedForms) {
  struct Case {
    const char* text;
    double width;
    double height;
  };
  // Numbers may have a fraction, an exponent, a leading plus or a bare dot, the separator may be x
  // or X, and blanks around either number are ignored. For example, "4.8e2X8e2" is 480 by 800.
  const Case cases[] = {
      {"480x800", 480, 800},
      {"480.5x800", 480.5, 800},
      {"4.8e2X8e2", 480, 800},
      {" 480 x 800 ", 480, 800},
      {"\u3000480\u00a0x\u3000800\u3000", 480, 800},  // Unicode blanks are trimmed too
      {"+480x+800", 480, 800},
      {".5x5.", 0.5, 5},
      {"1100x760", 1100, 760},
  };
  for (const auto& c : cases) {
    auto got = parse_window_size(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    // Exact comparison is fine because these values, 480.5 and 0.5 included, have exact binary
    // forms.
    EXPECT_EQ(got->width, c.width) << c.text;
    EXPECT_EQ(got->height, c.height) << c.text;
  }
}

TEST(ParseWindowSize, RejectedForms) {
  // Both sides must be finite and greater than zero, with one separator and nothing left over.
  // "0x800" is a zero width, not a hexadecimal number, and 1e400 exceeds the range of a double.
  // "480×800" uses the multiplication sign, which is not the letter x.
  const char* cases[] = {
      "",          "x",           "480x",      "x800",        "480x800x2", "-480x800",
      "480x-800",  "0x800",       "480x0",     "480*800",     "480×800",   "480 800",
      "infx800",   "480xnan",     "1e400x800", "+-480x800",   "0x1p4x8",   "480x800px",
      "480,5x800", "abcx800",     "480xx800",  "480 x 800 x", "++480x800", "480x 8 00",
  };
  for (const char* c : cases) EXPECT_EQ(parse_window_size(c), std::nullopt) << c;
}

TEST(FormatWindowSize, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(format_window_size({480, 800}), "480x800");
  EXPECT_EQ(format_window_size({480.5, 799.5}), "481x800");
  EXPECT_EQ(format_window_size({1100.4, 759.6}), "1100x760");
  // Rounding half to even would give 0 and 2 here instead of -1 and 3.
  EXPECT_EQ(format_window_size({-0.5, 2.5}), "-1x3");
  // Nothing a window reports can make it print garbage.
  EXPECT_EQ(format_window_size({std::nan(""), 1e300}), "0x9200000000000000000");
}

TEST(WindowModeName, OnlyExactDesktopIsDesktop) {
  EXPECT_EQ(parse_window_mode("desktop"), WindowMode::kDesktop);
  // Unknown names fall back to phone instead of reporting an error, so a damaged stored mode still
  // yields a usable one.
  for (const char* t : {"Desktop", "DESKTOP", "desktop ", "", "phone", "tablet"})
    EXPECT_EQ(parse_window_mode(t), WindowMode::kPhone) << t;
  EXPECT_EQ(window_mode_name(WindowMode::kDesktop), "desktop");
  EXPECT_EQ(window_mode_name(WindowMode::kPhone), "phone");
}

TEST(PhoneSize, DefaultsAndClamps) {
  struct Case {
    std::optional<std::string_view> stored;
    LogicalSize expected;
  };
  // Text that does not parse gives 480 x 800 as a whole; "480x" does not keep its width. Parsed
  // sizes are clamped side by side to 440-600 by 720-1000, so 700x700 becomes 600 x 720. Fractions
  // within the range are kept.
  const Case cases[] = {
      {std::nullopt, {480, 800}},
      {"not a size", {480, 800}},
      {"480x", {480, 800}},
      {"300x2000", {440, 1000}},
      {"300x1200", {440, 1000}},
      {"700x700", {600, 720}},
      {"500.5x900", {500.5, 900}},
      {"440x720", {440, 720}},
      {"600x1000", {600, 1000}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(phone_size_from(c.stored), c.expected) << c.stored.value_or("<unset>");
  }
}

TEST(DesktopSize, DefaultsMinimumsAndWorkArea) {
  struct Case {
    std::optional<std::string_view> stored;
    LogicalSize work;
    LogicalSize expected;
  };
  // Each side is raised to the 900 x 600 minimum and then cut to the work area, in that order. On
  // an 800 wide area the default 1100 therefore ends at 800, below the minimum.
  const Case cases[] = {
      {std::nullopt, {1920, 1040}, {1100, 760}},
      {"garbage", {1920, 1040}, {1100, 760}},
      {"3000x2000", {1920, 1040}, {1920, 1040}},
      {"500x400", {1920, 1040}, {900, 600}},
      {"1280x720", {1920, 1040}, {1280, 720}},
      // A work area smaller than the minimum wins over the minimum.
      {std::nullopt, {800, 1040}, {800, 760}},
      {std::nullopt, {1920, 500}, {1100, 500}},
      // A degenerate work area still leaves a window of at least 1 x 1.
      {std::nullopt, {0, -50}, {1, 1}},
      {std::nullopt, kFallbackWorkAreaSize, {1100, 760}},
      {"2000x1500", kFallbackWorkAreaSize, {1100, 760}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_size_from(c.stored, c.work), c.expected)
        << c.stored.value_or("<unset>") << " on " << c.work.width << "x" << c.work.height;
  }
}

TEST(ModeSwitchTarget, GeometryTable) {
  struct Case {
    const char* name;
    WindowMode target;
    std::optional<std::string_view> stored;
    LogicalRect current;
    std::optional<LogicalRect> work;
    LogicalRect expected;
  };
  // The new corner is the current centre less half the new size, clamped so that the window stays
  // inside the work area. For the window near the right edge, 1400 + 240 - 550 = 1090 is cut to
  // 1920 - 1100 = 820. For the stored 300x2000, the top edge 660 - 500 = 160 is cut to 1040 - 1000
  // = 40. Where the window is larger than the area, the area's origin wins over the far edge.
  const Case cases[] = {
      // The centre x 340 would put the left edge at -210: clamped to 0.
      {"first desktop switch", WindowMode::kDesktop, std::nullopt, {100, 100, 480, 800}, kWorkArea,
       {0, 120, 1100, 760}},
      {"oversized stored desktop", WindowMode::kDesktop, "3000x2000", {100, 100, 480, 800},
       kWorkArea, {0, 0, 1920, 1040}},
      {"back to phone keeps the centre", WindowMode::kPhone, "480x800", {0, 120, 1100, 760},
       kWorkArea, {310, 100, 480, 800}},
      {"stored phone 300x2000 clamped, kept on screen", WindowMode::kPhone, "300x2000",
       {0, 280, 1100, 760}, kWorkArea, {330, 40, 440, 1000}},
      {"centre near the right edge", WindowMode::kDesktop, std::nullopt, {1400, 100, 480, 800},
       kWorkArea, {820, 120, 1100, 760}},
      {"window above the work area comes down", WindowMode::kDesktop, std::nullopt,
       {500, -300, 480, 800}, kWorkArea, {190, 0, 1100, 760}},
      {"work area below a top panel", WindowMode::kDesktop, std::nullopt, {100, 0, 480, 800},
       LogicalRect{0, 40, 1920, 1000}, {0, 40, 1100, 760}},
      {"work area on a second monitor", WindowMode::kDesktop, std::nullopt,
       {2000, 100, 480, 800}, LogicalRect{1920, 0, 1280, 1024}, {1920, 120, 1100, 760}},
      {"narrow work area: desktop as wide as it", WindowMode::kDesktop, std::nullopt,
       {0, 0, 480, 800}, LogicalRect{0, 0, 800, 1040}, {0, 20, 800, 760}},
      // The phone size is not limited by the work area; it goes to the origin.
      {"phone taller than the work area", WindowMode::kPhone, std::nullopt, {0, 0, 1100, 760},
       LogicalRect{0, 0, 1920, 600}, {310, 0, 480, 800}},
      // Without a work area the window keeps its top-left corner and the
      // desktop size is limited by the fallback 1100 x 760.
      {"desktop without a work area", WindowMode::kDesktop, std::nullopt, {100, 100, 480, 800},
       std::nullopt, {100, 100, 1100, 760}},
      {"big stored desktop without a work area", WindowMode::kDesktop, "2000x1500",
       {-50, 30, 480, 800}, std::nullopt, {-50, 30, 1100, 760}},
      {"phone without a work area", WindowMode::kPhone, "500x900", {100, 100, 1100, 760},
       std::nullopt, {100, 100, 500, 900}},
      {"malformed stored desktop", WindowMode::kDesktop, "1100*760", {100, 100, 480, 800},
       kWorkArea, {0, 120, 1100, 760}},
      {"malformed stored phone", WindowMode::kPhone, "x800", {0, 120, 1100, 760}, kWorkArea,
       {310, 100, 480, 800}},
  };
  // The stored text is the saved size of the target mode, not of the mode being left.
  for (const auto& c : cases) {
    LogicalRect got = mode_switch_target(c.target, c.stored, c.current, c.work);
    EXPECT_EQ(got, c.expected) << c.name << ": got (" << got.x << "," << got.y << " " << got.width
                               << "x" << got.height << ")";
  }
}

TEST(ModeSwitchFrames, EaseOutCubicInTwelveSteps) {
  LogicalRect from{100, 100, 480, 800};
  LogicalRect to{0, 120, 1100, 760};
  // Frame i - 1 holds step i, with e = 1 - (1 - i/12)^3 as the share of the way covered. The
  // starting rectangle is not among the frames.
  auto frames = mode_switch_frames(from, to);
  static_assert(std::tuple_size_v<decltype(frames)> == 12);

  // Step 6: e = 1 - 0.5^3 = 0.875.
  EXPECT_DOUBLE_EQ(frames[5].x, 12.5);
  EXPECT_DOUBLE_EQ(frames[5].y, 117.5);
  EXPECT_DOUBLE_EQ(frames[5].width, 1022.5);
  EXPECT_DOUBLE_EQ(frames[5].height, 765);
  // Step 1: e = 1 - (11/12)^3.
  double e1 = 1 - std::pow(11.0 / 12.0, 3);
  EXPECT_DOUBLE_EQ(frames[0].width, 480 + 620 * e1);
  EXPECT_DOUBLE_EQ(frames[0].x, 100 - 100 * e1);
  EXPECT_EQ(frames[11], to);

  // Ease-out: every step moves toward the target, and by less than the one before.
  double last_step = std::numeric_limits<double>::infinity();
  double previous = from.width;
  for (const auto& f : frames) {
    double step = f.width - previous;
    EXPECT_GT(step, 0);
    EXPECT_LT(step, last_step);
    last_step = step;
    previous = f.width;
  }
}

TEST(ModeSwitchFrames, LastFrameIsExactlyTheTarget) {
  LogicalRect from{0.1, 0.7, 440.3, 720.9};
  LogicalRect to{0.3, 1e-9, 900.7, 600.1};
  // These fractions have no exact binary form, so computing from + (to - from) could miss the
  // target by a rounding error. Plain equality demands the target itself.
  EXPECT_EQ(mode_switch_frames(from, to).back(), to);
  // With equal ends even the first frame must show no rounding drift.
  EXPECT_EQ(mode_switch_frames(to, to).front(), to);
}

TEST(ModeSizeLimits, PerMode) {
  auto phone = mode_size_limits(WindowMode::kPhone);
  // These are the same bounds the stored phone size is clamped to, so a restored size fits the
  // limits set on the window.
  EXPECT_EQ(phone.min, (LogicalSize{440, 720}));
  EXPECT_EQ(phone.max, (LogicalSize{600, 1000}));
  EXPECT_FALSE(phone.maximizable);
  auto desktop = mode_size_limits(WindowMode::kDesktop);
  EXPECT_EQ(desktop.min, (LogicalSize{900, 600}));
  // No maximum leaves the window free to fill the screen when maximized.
  EXPECT_EQ(desktop.max, std::nullopt);
  EXPECT_TRUE(desktop.maximizable);
}

class ReadSizeTest : public ::testing::Test {
 protected:
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(set_meta(db_.path(), key, value).has_value());
  }
  test::TestDb db_;
};

TEST_F(ReadSizeTest, DefaultsWhenUnset) {
  EXPECT_EQ(read_phone_size(db_.path()), (LogicalSize{480, 800}));
  EXPECT_EQ(read_desktop_size(db_.path(), 1920, 1040), (LogicalSize{1100, 760}));
}

TEST_F(ReadSizeTest, StoredValuesAreClamped) {
  set(kWinPhoneSizeKey, "300x2000");
  set(kWinDesktopSizeKey, "3000x2000");
  EXPECT_EQ(read_phone_size(db_.path()), (LogicalSize{440, 1000}));
  EXPECT_EQ(read_desktop_size(db_.path(), 1920, 1040), (LogicalSize{1920, 1040}));
  // The stored width 3000 is cut to 850 although the desktop minimum is 900, and a height of 0
  // still leaves one unit.
  EXPECT_EQ(read_desktop_size(db_.path(), 850, 0), (LogicalSize{850, 1}));
}

TEST_F(ReadSizeTest, MalformedAndUnreadableGiveDefaults) {
  set(kWinPhoneSizeKey, "480×800");
  set(kWinDesktopSizeKey, "-1100x760");
  EXPECT_EQ(read_phone_size(db_.path()), (LogicalSize{480, 800}));
  EXPECT_EQ(read_desktop_size(db_.path(), 1920, 1040), (LogicalSize{1100, 760}));
  // The directory does not exist, so the database cannot be opened. The readers return the default
  // size instead of an error.
  auto missing = db_.dir() / "missing" / "mirelo.db";
  EXPECT_EQ(read_phone_size(missing), (LogicalSize{480, 800}));
  // The default 1100 x 760 is still limited by the work area passed in, here 1000 x 700.
  EXPECT_EQ(read_desktop_size(missing, 1000, 700), (LogicalSize{1000, 700}));
}

}  // namespace
}  // namespace mirelo
