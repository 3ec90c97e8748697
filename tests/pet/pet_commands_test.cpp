// The pet commands through the dispatcher: configuration, model import, the
// pet window's switch and level, quick settings, edge snap, peek and the
// attachment commands without an owner.
#include <gtest/gtest.h>

#include <fstream>

#include "app/dispatch_fixture.h"
#include "base/json_write.h"
#include "commands/pet/pet_config.h"
#include "commands/pet/vrm_import.h"
#include "db/meta.h"
#include "pet_peek/peek.h"
#include "platform/paths.h"
#include "support/fake_window_system.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/time_env.h"

namespace mirelo {
namespace {

#include "commands/pet/pet_texts.inc"

using test::FakeWindowSystem;

// Runs the pet commands against a fake window system and a test database. No attachment owner is
// registered, so commands that need one must report that. The helpers read back what a command
// leaves behind: stored settings, events and the window's position.
class PetCommands : public test::DispatchTest {
 protected:
  PetCommands() { ctx_.window_system = windows_; }

  // ASSERT_TRUE needs a function returning void. On failure it leaves only this helper, and the
  // test itself goes on.
  void put(const std::string& key, const std::string& value) { ASSERT_TRUE(set_meta(db_.path(), key, value)); }
  // A missing key gives no value, which tests use to show that a refused command stored nothing.
  std::optional<std::string> meta(const std::string& key) { return db_.raw_meta(key); }
  // The payloads as JSON text, so a comparison covers every field and its form.
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : shell_.events().events_named(name)) out.push_back(write_json(e.payload));
    return out;
  }
  // The names of all events in the order they were sent, for tests where one event must come
  // before another.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events().events()) out.push_back(e.name);
    return out;
  }
  // The pet window at a physical position and size (scale 1).
  void make_pet(double x, double y, double w, double h) {
    ASSERT_TRUE(shell_.create_window("pet"));
    ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{x, y, w, h}, false));
  }
  // Needs make_pet first, as the window is dereferenced without a check.
  LogicalPoint pet_position() { return shell_.window("pet")->position; }

  std::shared_ptr<FakeWindowSystem> windows_ = std::make_shared<FakeWindowSystem>();
};

// --- Configuration -------------------------------------------------------------

TEST_F(PetCommands, DefaultConfig) {
  // With nothing stored the style is pixel. The scale is written as 1.0 and the offsets as
  // integers, and the expected text pins that form.
  EXPECT_EQ(outcome("get_pet_config"),
            R"(ok {"ocId":"default","style":"pixel","modelPath":null,"scale":1.0,"offsetX":0,"offsetY":0})");
}

// Each row stores settings, reads the configuration and removes them again. A style of "vrm" reads
// as live2d. "Pixel" with a capital counts as no style at all, so the model path decides: live2d
// with one, pixel without.
TEST_F(PetCommands, ReadFallbacksAndClamps) {
  // Pixel falls back to the keys without a style suffix, while shimeji ignores them. The fallback
  // is for a missing key only: "abc" under the pixel key gives 1, not the 1.5 stored beside it.
  // Offsets out of range are clamped, 300 to 120 and -999 to -500, but a number too large to parse
  // gives 0. A leading plus is accepted, a leading space is not. A stored scale of 5 is returned
  // unchanged.
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string expected;  // style scale offsetX offsetY
  } cases[] = {
      {{{"default:vrm_model_path", "/m.vrm"}}, "live2d 1 0 0"},
      {{{"default:pet_style", "vrm"}}, "live2d 1 0 0"},
      {{{"default:pet_style", "Pixel"}}, "pixel 1 0 0"},
      {{{"default:pet_style", "Pixel"}, {"default:vrm_model_path", "/m.vrm"}}, "live2d 1 0 0"},
      {{{"default:vrm_model_path", ""}}, "pixel 1 0 0"},
      {{{"default:pet_style", "shimeji"}, {"default:pet_scale", "1.1"}, {"default:pet_offset_x", "5"}},
       "shimeji 1 0 0"},
      {{{"default:pet_scale_pixel", "abc"}, {"default:pet_scale", "1.5"}}, "pixel 1 0 0"},
      {{{"default:pet_scale", "1.5"}, {"default:pet_offset_x", "7"}}, "pixel 1.5 7 0"},
      {{{"default:pet_scale_pixel", "5"}}, "pixel 5 0 0"},
      {{{"default:pet_offset_x_pixel", "300"}, {"default:pet_offset_y_pixel", "-999"}}, "pixel 1 120 -500"},
      {{{"default:pet_offset_x_pixel", "99999999999"}, {"default:pet_offset_y_pixel", "+12"}}, "pixel 1 0 12"},
      {{{"default:pet_offset_x_pixel", " 5"}, {"default:pet_scale_pixel", "+1.25"}}, "pixel 1.25 0 0"},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.settings) put(k, v);
    PetConfig p = read_pet_config(db_.path(), "default");
    EXPECT_EQ(fmt::format("{} {} {} {}", p.style, p.scale, p.offset_x, p.offset_y), c.expected)
        << write_json(to_json(p));
    // All rows share one database, so a leftover key would change the next row's result.
    for (const auto& [k, v] : c.settings) ASSERT_TRUE(delete_meta(db_.path(), k));
  }
}

TEST_F(PetCommands, SetScaleChecksRangeAndOc) {
  // 1.8 is above the pixel style's limit of 1.7, and the message names both the style and its
  // limit.
  EXPECT_EQ(error_text("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.8}}),
            fmt::format(kScaleRange, "pixel", "1.7"));
  EXPECT_FALSE(meta("default:pet_scale_pixel"));
  EXPECT_EQ(outcome("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.0}}),
            R"(ok {"ocId":"default","style":"pixel","modelPath":null,"scale":1.0,"offsetX":0,"offsetY":0})");
  // The setting is stored in its shortest form, "1", although the reply shows 1.0.
  EXPECT_EQ(meta("default:pet_scale_pixel"), "1");
  // One event for two calls: the refused one sent none.
  EXPECT_EQ(events("pet-config-changed").size(), 1u);
  EXPECT_TRUE(call("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.25}}));
  EXPECT_EQ(meta("default:pet_scale_pixel"), "1.25");
  // Both ends of the range, 0.5 and 1.7, are allowed.
  EXPECT_TRUE(call("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 0.5}}));
  EXPECT_TRUE(call("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.7}}));

  put("default:pet_style", "live2d");
  // The limit belongs to the style: 1.8 was refused for pixel and is fine for live2d. The key ends
  // in the style too, so each style keeps its own scale.
  EXPECT_TRUE(call("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.8}}));
  EXPECT_EQ(meta("default:pet_scale_live2d"), "1.8");
  put("default:pet_style", "shimeji");
  EXPECT_EQ(error_text("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.3}}),
            fmt::format(kScaleRange, "shimeji", "1.2"));

  // The caller still expects "default" while another one is active. The command must refuse, or it
  // would change the settings of the wrong one.
  put("active_oc_id", "oc-b");
  // Drops the events of the successful calls above, so the check for no event covers the refused
  // call alone.
  shell_.events().clear();
  EXPECT_EQ(error_text("set_pet_scale", {{"expectedOcId", "default"}, {"scale", 1.0}}),
            fmt::format(kOcSwitched, "default", "oc-b"));
  EXPECT_FALSE(meta("oc-b:pet_scale_pixel"));
  EXPECT_TRUE(events("pet-config-changed").empty());
  put("active_oc_id", "");
  EXPECT_EQ(error_text("set_pet_scale", {{"expectedOcId", "oc-b"}, {"scale", 1.0}}),
            fmt::format(kOcSwitched, "oc-b", "default"));
}

TEST_F(PetCommands, SetOffsetChecksRanges) {
  // Both offsets are out of range and the error names X, so X is checked first.
  EXPECT_EQ(error_text("set_pet_offset_cmd", {{"expectedOcId", "default"}, {"offsetX", 121}, {"offsetY", 900}}),
            fmt::format(kOffsetXRange, -120, 120));
  EXPECT_EQ(error_text("set_pet_offset_cmd", {{"expectedOcId", "default"}, {"offsetX", 0}, {"offsetY", -501}}),
            fmt::format(kOffsetYRange, -500, 500));
  // The limits themselves, -120 and 500, are accepted.
  EXPECT_EQ(outcome("set_pet_offset_cmd", {{"expectedOcId", "default"}, {"offsetX", -120}, {"offsetY", 500}}),
            R"(ok {"ocId":"default","style":"pixel","modelPath":null,"scale":1.0,"offsetX":-120,"offsetY":500})");
  EXPECT_EQ(meta("default:pet_offset_x_pixel"), "-120");
  EXPECT_EQ(meta("default:pet_offset_y_pixel"), "500");
  // Ill-typed arguments change nothing.
  EXPECT_FALSE(call("set_pet_offset_cmd", {{"expectedOcId", "default"}, {"offsetX", "1"}, {"offsetY", 0}}));
  EXPECT_FALSE(call("set_pet_scale", {{"expectedOcId", 5}, {"scale", 1.0}}));
  // Still the value from the successful call, so the string "1" was refused and not converted.
  EXPECT_EQ(meta("default:pet_offset_x_pixel"), "-120");
}

TEST_F(PetCommands, EmitConfigChangedStopsPeekFirst) {
  EXPECT_EQ(outcome("emit_pet_config_changed"), "ok null");
  // The peek update is sent even though no peek was running, and it comes before the change event.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-peek-update", "pet-config-changed"}));
  EXPECT_EQ(events("pet-peek-update")[0], R"({"active":false,"clipY":0,"targetTop":0})");
}

// --- Model import --------------------------------------------------------------

class VrmImport : public PetCommands {
 protected:
  // The models go below the application's data directory, which is moved into the temporary
  // directory here so that a test never touches the user's own.
  VrmImport() : data_home_("XDG_DATA_HOME", (dir_ / "data").string()) {}
  std::string import(const std::filesystem::path& p) { return outcome("import_vrm_model", {{"sourcePath", p.string()}}); }
  // Sets the length without writing the content, so a file at the size limit costs little time.
  std::filesystem::path sized(const std::string& name, std::uint64_t size) {
    auto p = dir_ / name;
    std::ofstream(p).close();
    std::filesystem::resize_file(p, size);
    return p;
  }
  // The directory may not exist before the first import. The error code then ends the loop at once
  // and the count is 0, where the throwing form would fail the test.
  std::size_t stored_count() {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(vrm_dir(), ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
      ++n;
    return n;
  }
  std::filesystem::path vrm_dir() { return app_data_dir().value() / "vrm"; }

  // Must stay above data_home_: members are initialised in the order of declaration, and the
  // override's value is built from this path. In the other direction, the variable is restored
  // before the directory goes.
  test::TempDir dir_;
  test::EnvOverride data_home_;
};

TEST_F(VrmImport, SanitizedNameAndSetting) {
  // The name of the copy contains the local time down to the millisecond. With the clock set,
  // 13:14:15 and 7 ms become 131415_007.
  test::ScopedClock clock(parse_local("2026-05-04 13:14:15", kDateTimeFmt, LocalPick::kEarliest).value() +
                          std::chrono::milliseconds(7));
  test::LogCapture log;
  auto src = dir_ / "My Model (v2)!.vrm";
  test::write_file(src, "0123456789");
  auto reply = call("import_vrm_model", {{"sourcePath", src.string()}});
  ASSERT_TRUE(reply) << write_json(reply.error());
  std::string path = reply->get<std::string>();
  std::string name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(name.starts_with("MyModelv2_20260504_131415_007_")) << name;
  EXPECT_TRUE(name.ends_with(".vrm"));
  // The four characters after the time can't be predicted, so only the total length is checked.
  EXPECT_EQ(name.size(), std::string("MyModelv2_20260504_131415_007_abcd.vrm").size());
  EXPECT_EQ(test::read_file(path), "0123456789");
  EXPECT_EQ(meta("default:vrm_model_path"), path);
  ASSERT_EQ(events("pet-config-changed").size(), 1u);
  // No style was stored. The model path alone switches the pet to live2d, as in the fallback rows
  // of the configuration test.
  EXPECT_NE(events("pet-config-changed")[0].find(R"("style":"live2d")"), std::string::npos);
  EXPECT_TRUE(log.contains(fmt::format("[import_vrm] {}", fmt::format(kImportedLine, name, 0))));
  // Importing again gives a second copy.
  ASSERT_TRUE(call("import_vrm_model", {{"sourcePath", src.string()}}));
  // Source and clock are the same, so only the last four characters of the names keep the second
  // copy from replacing the first.
  EXPECT_EQ(stored_count(), 2u);
}

TEST_F(VrmImport, RefusedFiles) {
  test::write_file(dir_ / "a.txt", "x");
  // The extension is taken from the file behind the link, so a .vrm name pointing to a text file
  // is refused.
  std::filesystem::create_symlink(dir_ / "a.txt", dir_ / "link.vrm");
  // The name passes the extension check, so the refusal has to come from the check for a regular
  // file.
  std::filesystem::create_directory(dir_ / "folder.vrm");
  test::write_file(dir_ / "a.vrm.bak", "x");
  sized("empty.vrm", 0);
  auto err = [&](const std::filesystem::path& p) { return error_text("import_vrm_model", {{"sourcePath", p.string()}}); };
  EXPECT_EQ(err(dir_ / "a.txt"), kOnlyVrm);
  EXPECT_EQ(err(dir_ / "link.vrm"), kOnlyVrm);
  EXPECT_EQ(err(dir_ / "a.vrm.bak"), kOnlyVrm);
  EXPECT_EQ(err(dir_ / "folder.vrm"), kNotAFile);
  EXPECT_EQ(err(dir_ / "empty.vrm"), kEmptyFile);
  EXPECT_TRUE(err(dir_ / "missing.vrm").starts_with(fmt::format(kBadPath, "")));
  // One byte over the limit is refused, while exactly kMaxVrmBytes is accepted below.
  EXPECT_EQ(err(sized("big.vrm", kMaxVrmBytes + 1)), fmt::format(kTooLarge, 200));
  // None of the refusals may leave a setting or a copy behind. This must be checked before the
  // successful import that follows.
  EXPECT_FALSE(meta("default:vrm_model_path"));
  EXPECT_EQ(stored_count(), 0u);
  // The extension is compared without regard to case.
  EXPECT_TRUE(call("import_vrm_model", {{"sourcePath", sized("edge.VRM", kMaxVrmBytes).string()}}));
  // A link to a model is taken under the target's name.
  std::filesystem::create_symlink(dir_ / "edge.VRM", dir_ / "other.vrm");
  auto r = call("import_vrm_model", {{"sourcePath", (dir_ / "other.vrm").string()}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::filesystem::path(r->get<std::string>()).filename().string().starts_with("edge_"));
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(vrm_dir()))
    EXPECT_EQ(e.path().extension(), ".vrm") << e.path();
}

TEST(VrmStem, Sanitize) {
  EXPECT_EQ(sanitize_vrm_stem("My Model (v2)!"), "MyModelv2");
  // Spaces and punctuation are dropped, and when nothing remains the stem becomes "model".
  EXPECT_EQ(sanitize_vrm_stem("!!! ..."), "model");
  EXPECT_EQ(sanitize_vrm_stem("a-b_c"), "a-b_c");
  // The stem is cut at 40 characters.
  EXPECT_EQ(sanitize_vrm_stem(std::string(50, 'x')), std::string(40, 'x'));
  // This byte can't occur in valid UTF-8, so nothing usable is left and the default applies.
  EXPECT_EQ(sanitize_vrm_stem("\xFF"), "model");
  // Non-ASCII letters stay, counted as characters: 41 two-byte letters keep 40.
  std::string greek;
  for (int i = 0; i < 41; ++i) greek += "\xCE\xB1";
  EXPECT_EQ(sanitize_vrm_stem(greek), greek.substr(0, 80));
}

// --- Pet window ---------------------------------------------------------------

TEST_F(PetCommands, NoPetWindow) {
  // Stored so that the two levels differ in the reply: the persisted one is on, while the
  // effective one is off because there is no window to carry it.
  put("pet_free_floating_always_on_top", "1");
  std::string missing = fmt::format(
      R"({{"message":"{}","state":{{"enabled":false,"visible":false,"persistedAlwaysOnTop":true,"effectiveAlwaysOnTop":false}}}})",
      kPetWindowNotFound);
  EXPECT_EQ(outcome("get_pet_window_state"), "err " + missing);
  EXPECT_EQ(outcome("set_pet_window_enabled", {{"enabled", true}}), "err " + missing);
  // The toggle reports a plain text, unlike the two commands above, whose error also carries the
  // state.
  EXPECT_EQ(outcome("toggle_pet_window", {{"visible", true}}), fmt::format("err \"{}\"", kPetWindowNotFound));
  EXPECT_EQ(outcome("is_pet_visible"), "ok false");
  EXPECT_EQ(outcome("get_pet_free_floating_always_on_top"), "ok true");
  // Neither failed attempt to switch the pet on was written to the settings.
  EXPECT_FALSE(meta("pet_enabled"));
  // The missing candidate is reported, not the missing window, so the candidate is checked first.
  EXPECT_EQ(error_text("start_peek"), kNoPeekCandidate);
  EXPECT_EQ(error_text("check_edge_snap", {{"threshold", 20}}), kPetWindowNotFound);
  put("default:pet_style", "x");  // nothing else changes
}

TEST_F(PetCommands, SwitchOnAndOff) {
  make_pet(0, 0, 360, 500);
  // Stored as off, so that showing the pet has to apply this level to the window.
  put("pet_free_floating_always_on_top", "0");
  EXPECT_EQ(outcome("set_pet_window_enabled", {{"enabled", true}}),
            R"(ok {"enabled":true,"visible":true,"persistedAlwaysOnTop":false,"effectiveAlwaysOnTop":false})");
  EXPECT_EQ(meta("pet_enabled"), "1");
  EXPECT_EQ(events("pet-window-visibility-changed"), (std::vector<std::string>{R"({"visible":true})"}));
  EXPECT_FALSE(shell_.window("pet")->always_on_top);
  EXPECT_TRUE(shell_.window("pet")->visible);

  shell_.events().clear();
  // The toggle stores the switch as well, so the pet stays off after this call.
  EXPECT_EQ(outcome("toggle_pet_window", {{"visible", false}}), "ok null");
  EXPECT_EQ(meta("pet_enabled"), "0");
  // A peek is stopped before the window is reported as hidden.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-peek-update", "pet-window-visibility-changed"}));
  EXPECT_FALSE(shell_.window("pet")->visible);

  // The level can be changed while the pet is hidden, and it reaches the window at once, as the
  // effective value shows.
  EXPECT_EQ(outcome("set_pet_free_floating_always_on_top", {{"enabled", true}}),
            R"(ok {"enabled":false,"visible":false,"persistedAlwaysOnTop":true,"effectiveAlwaysOnTop":true})");
  EXPECT_EQ(meta("pet_free_floating_always_on_top"), "1");
}

TEST_F(PetCommands, FailedShowRestoresSwitchAndLevel) {
  make_pet(0, 0, 360, 500);
  // The level before the attempt. The failed show has to bring the window back to it.
  ASSERT_TRUE(shell_.set_always_on_top("pet", false));
  shell_.fail_operation("show");
  auto r = call("set_pet_window_enabled", {{"enabled", true}});
  ASSERT_FALSE(r);
  // Calls the failing operation directly to get its error text, so the expectation doesn't depend
  // on the fake's wording.
  std::string show_error = shell_.show("pet").error();
  // The message reports both restorations, one for the stored switch and one for the window's
  // level.
  EXPECT_EQ(r.error()["message"], fmt::format(kShowFailed, show_error, kRestoreOk, kRestoreOk));
  EXPECT_EQ(meta("pet_enabled"), "0");  // the missing key came back as "0"
  EXPECT_FALSE(shell_.window("pet")->always_on_top);
  // The pet never became visible, so nothing may be announced.
  EXPECT_TRUE(events("pet-window-visibility-changed").empty());
  EXPECT_EQ(error_text("toggle_pet_window", {{"visible", true}}), fmt::format(kShowFailed, show_error, kRestoreOk, kRestoreOk));

  shell_.fail_operation("hide");
  // Starts from a stored "1", so that the value after the failed hide can show the restoration.
  put("pet_enabled", "1");
  EXPECT_EQ(call("set_pet_window_enabled", {{"enabled", false}}).error()["message"],
            fmt::format(kHideRestored, shell_.hide("pet").error()));
  EXPECT_EQ(meta("pet_enabled"), "1");
}

// The two switches treat unexpected text in opposite ways: "true" leaves the pet disabled, while
// "false" leaves it always on top.
TEST_F(PetCommands, StoredSwitchesReadStrictly) {
  make_pet(0, 0, 10, 10);
  put("pet_enabled", "true");
  put("pet_free_floating_always_on_top", "false");
  auto r = call("get_pet_window_state");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["enabled"], false);
  EXPECT_EQ((*r)["persistedAlwaysOnTop"], true);
  EXPECT_EQ(outcome("get_goose_enabled"), "ok false");
}

TEST_F(PetCommands, QuickSettingsPlacement) {
  // Attachment is on by default, so the command turns to the owner and there is none.
  EXPECT_EQ(error_text("prepare_pet_quick_settings"), "pet attachment owner is unavailable");
  // With attachment off, the command places the window itself and therefore needs a pet window and
  // a work area.
  ctx_.states.attachment()->enabled = false;
  EXPECT_EQ(error_text("prepare_pet_quick_settings"), kPetWindowNotFound);
  make_pet(0, 0, 360, 500);
  windows_->set_work_area(ScreenRect{0, 0, 1920, 1040});
  // The pet is moved just far enough to lie inside the work area of 1920 by 1040. At (1700, 700)
  // that gives 1920 - 360 = 1560 and 1040 - 500 = 540. A pet 2000 wide can't fit, and its left
  // edge then goes to 0 instead of 1920 - 2000 = -80.
  struct Case {
    double x, y, w;
    LogicalPoint expected;
  } cases[] = {{-50, 100, 360, {0, 100}}, {1700, 700, 360, {1560, 540}}, {100, 100, 360, {100, 100}},
               {300, 0, 2000, {0, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{c.x, c.y, c.w, 500}, false));
    EXPECT_EQ(outcome("prepare_pet_quick_settings"), "ok null");
    EXPECT_EQ(pet_position(), c.expected) << c.x << "," << c.y;
  }
  // Without a work area there is nothing to fit the window into, so the command fails instead of
  // leaving it in place with success.
  windows_->set_work_area(std::nullopt);
  EXPECT_EQ(error_text("prepare_pet_quick_settings"), kNoWorkArea);
}

// --- Edge snap and peek -------------------------------------------------------

TEST_F(PetCommands, SnapToScreenEdges) {
  // The distances are 5 to the left, 1920 - 5 - 360 = 1555 to the right, 8 to the top and 1080 - 8
  // - 500 = 572 to the bottom. The top is within the threshold too, but only the nearest edge is
  // used, so y stays 8.
  make_pet(5, 8, 360, 500);
  test::LogCapture log;
  EXPECT_EQ(outcome("check_edge_snap", {{"threshold", 20}}),
            R"(ok {"snapped":true,"edge":"left","kind":"screen","snap_x":0,"snap_y":8})");
  EXPECT_TRUE(log.contains("[pet_snap] pet=(5,8 360x500) work=(0,0,1920,1080) dist=(L5 R1555 T8 B572) threshold=20"));
  // Left and top are equally near now, and left wins. The negative threshold is raised to 10,
  // which still reaches 8.
  ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{8, 8, 360, 500}, false));
  EXPECT_EQ(outcome("check_edge_snap", {{"threshold", -5}}),
            R"(ok {"snapped":true,"edge":"left","kind":"screen","snap_x":0,"snap_y":8})");
  EXPECT_TRUE(log.lines().back().text.ends_with("threshold=10"));
  // The nearest edge is the bottom, 1080 - 300 - 500 = 280 away, so the pet stays where it is.
  ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{700, 300, 360, 500}, false));
  EXPECT_EQ(outcome("check_edge_snap", {{"threshold", 20}}),
            R"(ok {"snapped":false,"edge":"none","kind":"none","snap_x":700,"snap_y":300})");
  windows_->set_work_area(std::nullopt);
  EXPECT_EQ(error_text("check_edge_snap", {{"threshold", 20}}), kNoWorkArea);
}

TEST_F(PetCommands, SnapToWindowTopThenPeekAndFollow) {
  // The pet's bottom edge is at 694, 6 above the Notes window's top. The other two windows are
  // nearer, 4 and 1 pixels away, so a missing exclusion would change the result.
  make_pet(500, 194, 360, 500);
  windows_->add(7, "Notes", ScreenRect{400, 700, 1200, 900});
  windows_->add(8, "mirelo main", ScreenRect{400, 690, 1200, 900});  // our own: never a target
  windows_->add(9, "", ScreenRect{400, 695, 1200, 900});             // untitled: never a target
  // A peek needs the window that a snap found, and there was no snap yet.
  EXPECT_EQ(error_text("start_peek"), kNoPeekCandidate);
  test::LogCapture log;
  // The pet's bottom lands on the window's top: 700 - 500 = 200. The x position is kept.
  EXPECT_EQ(outcome("check_edge_snap", {{"threshold", 20}}),
            R"(ok {"snapped":true,"edge":"top","kind":"window","snap_x":500,"snap_y":200})");
  EXPECT_TRUE(log.contains(
      "[pet_snap] pet=(500,194 360x500) work=(0,0,1920,1080) dist=(L500 R1060 T194 B386) threshold=20"));

  // The follow steps are driven by hand here; the timers they schedule are
  // cancelled with the peek.
  shell_.events().clear();
  ASSERT_EQ(outcome("start_peek"), "ok null");
  // The update may come after the command has returned, so the test waits for it.
  auto update = shell_.events().wait_for("pet-peek-update", std::chrono::seconds(5));
  ASSERT_TRUE(update);
  // 35 percent of the pet's height is clipped: 500 * 0.35 = 175.
  EXPECT_EQ(write_json(update->payload), R"({"active":true,"clipY":175,"targetTop":700})");
  // 700 - 175 = 525, which puts the clip line right on the target's top edge.
  EXPECT_EQ(pet_position(), (LogicalPoint{500, 525}));
  // Identifies the current peek; a follow step has to present the same number to have any effect.
  std::uint64_t generation = ctx_.states.peek()->generation;

  windows_->set_facts(7, WindowFacts{ScreenRect{600, 650, 1400, 850}, true, false, false, false, false, 4242});
  // The last argument is the pet's distance from the target's left edge, 500 - 400 = 100. The pet
  // goes to 600 + 100 = 700 and 650 - 175 = 475.
  EXPECT_TRUE(peek_follow_step(ctx_, 7, generation, 100));
  EXPECT_EQ(pet_position(), (LogicalPoint{700, 475}));
  EXPECT_FALSE(peek_follow_step(ctx_, 7, generation + 1, 100));  // a superseded task does nothing

  // The same place with one flag changed is enough to end the peek. The step returns false and
  // sends the inactive update.
  windows_->set_facts(7, WindowFacts{ScreenRect{600, 650, 1400, 850}, true, true, false, false, false, 4242});
  shell_.events().clear();
  EXPECT_FALSE(peek_follow_step(ctx_, 7, generation, 100));
  EXPECT_EQ(events("pet-peek-update"), (std::vector<std::string>{R"({"active":false,"clipY":0,"targetTop":0})"}));
  EXPECT_FALSE(ctx_.states.peek()->active);
  // The candidate survives: the peek can start again.
  EXPECT_EQ(outcome("start_peek"), "ok null");
  EXPECT_EQ(outcome("stop_peek"), "ok null");
  EXPECT_FALSE(ctx_.states.peek()->active);

  // A snap anywhere else clears the candidate.
  ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{5, 300, 360, 200}, false));
  ASSERT_TRUE(call("check_edge_snap", {{"threshold", 20}}));
  EXPECT_EQ(error_text("start_peek"), kNoPeekCandidate);
}

TEST_F(PetCommands, PeekClipFollowsScale) {
  make_pet(0, 0, 160, 160);  // 200 physical pixels at 1.25
  shell_.set_scale(1.25);
  // The clip is computed in physical pixels and sent in logical ones: 160 * 1.25 = 200, 35 percent
  // of that is 70, and 70 / 1.25 = 56. The target's top is passed on in physical pixels.
  ASSERT_TRUE(apply_peek_position(ctx_, 700, 400, 0));
  EXPECT_EQ(write_json(shell_.events().events_named("pet-peek-update").back().payload),
            R"({"active":true,"clipY":56,"targetTop":700})");
}

// Both windows have their top edge 6 pixels below the pet's bottom, well within the threshold, so
// distance is not what rules them out.
TEST_F(PetCommands, WindowSnapSkipsToolsAndFarWindows) {
  make_pet(500, 194, 360, 500);
  windows_->add(7, "Palette", ScreenRect{400, 700, 1200, 900});
  // The place that gave a snap to Notes before; a flag in the facts makes the difference.
  windows_->set_facts(7, WindowFacts{ScreenRect{400, 700, 1200, 900}, true, false, false, true, false, 1});
  // The pet covers x 500 to 860 and this window starts at 1000.
  windows_->add(8, "Beside", ScreenRect{1000, 700, 1300, 900});  // no horizontal overlap
  EXPECT_EQ(outcome("check_edge_snap", {{"threshold", 20}}),
            R"(ok {"snapped":false,"edge":"none","kind":"none","snap_x":500,"snap_y":194})");
}

// --- Attachment without an owner ---------------------------------------------

TEST_F(PetCommands, AttachmentWithoutOwner) {
  const std::string owner = "pet attachment owner is unavailable";
  EXPECT_EQ(error_text("get_pet_attachment_state"), owner);
  EXPECT_EQ(error_text("set_pet_attachment_overlay", {{"overlay", "settings"}, {"open", true}}), owner);
  EXPECT_EQ(error_text("detach_pet_attachment"), owner);
  EXPECT_EQ(error_text("set_pet_attachment_enabled", {{"enabled", false}}), owner);
  // The switch is not changed when there is no owner to accept the request.
  EXPECT_TRUE(ctx_.states.attachment()->enabled);
  // The geometry is checked before the owner, so its absence is what gets reported.
  EXPECT_EQ(error_text("begin_pet_pointer_session"), "pet attachment geometry is unavailable");
  Json geometry = {{"ocId", "default"},    {"generation", 1},
                   {"renderer", "pixel"},  {"canvasWidth", 0},
                   {"canvasHeight", 100},  {"mountX", 10},
                   {"mountY", 90},         {"visibleBounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}},
                   {"userScale", 1},       {"windowScaleFactor", 1}};
  // The input is validated before the owner is looked up: a canvas width of 0 is reported as such
  // although there is no owner either.
  EXPECT_EQ(error_text("set_pet_attachment_geometry", {{"geometry", geometry}}),
            "pet attachment geometry is invalid: InvalidBounds");
  geometry["canvasWidth"] = 100;
  // Once the width is valid, the same input gets as far as the missing owner.
  EXPECT_EQ(error_text("set_pet_attachment_geometry", {{"geometry", geometry}}), owner);
  // A geometry is kept only after an owner has accepted it.
  EXPECT_FALSE(ctx_.states.attachment()->geometry->geometry);
}

}  // namespace
}  // namespace mirelo
