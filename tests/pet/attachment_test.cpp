// The attachment client with a test owner: the commands' requests and replies,
// the geometry check, the session steps, the candidates and a whole pointer
// session driven by a scripted pointer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>

#include "app/dispatch_fixture.h"
#include "base/json_write.h"
#include "pet_attachment/attachment.h"
#include "pet_attachment/candidates.h"
#include "pet_attachment/session.h"
#include "support/attachment_owner.h"
#include "support/fake_window_system.h"

namespace mirelo {
namespace {

#include "commands/pet/pet_texts.inc"

using namespace std::chrono_literals;
using Kind = AttachmentEffect::Kind;
using test::FakeWindowSystem;
using test::TestAttachmentOwner;

// The canvas is 360 by 500 with the mount point at (180, 480); the visible box runs from x 10 to
// 310 and from y 20 to 480. Later tests derive their expected pixels from these numbers, so a
// change here shifts them. The generation is a parameter so that a second geometry can be told
// from the first.
Json geometry_json(double window_scale = 1.0, std::uint64_t generation = 1) {
  return {{"ocId", "default"},   {"generation", generation},
          {"renderer", "pixel"}, {"canvasWidth", 360},
          {"canvasHeight", 500}, {"mountX", 180},
          {"mountY", 480},       {"visibleBounds", {{"x", 10}, {"y", 20}, {"width", 300}, {"height", 460}}},
          {"userScale", 1},      {"windowScaleFactor", window_scale}};
}

// Injects a fake window system into the dispatcher's context and keeps the attachment handle at
// hand, so a test can run commands and then look at the state they share with the tick.
class Attachment : public test::DispatchTest {
 protected:
  Attachment() {
    ctx_.window_system = windows_;
    handle_ = ctx_.states.attachment();
  }
  // The tick runs beside the test and uses the handle. This body runs before the members and the
  // base fixture are destroyed, so the tick is stopped while they still exist.
  ~Attachment() override { stop_attachment_tick(*handle_); }

  std::shared_ptr<FakeWindowSystem> windows_ = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<PetAttachmentHandle> handle_;
};

TEST_F(Attachment, CommandsSpeakToTheOwner) {
  TestAttachmentOwner owner(*handle_, &shell_);
  owner.state.phase = "attached";
  owner.state.edge = "top";
  // JSON has no NaN, so the reply must carry null here.
  owner.state.clip_y = std::nan("");
  owner.state.renderer = ipc::PublicRenderer::kShimeji;
  EXPECT_EQ(outcome("get_pet_attachment_state"),
            R"(ok {"generation":0,"phase":"attached","edge":"top","mode":null,"clipY":null,"enabled":true,)"
            R"("renderer":"shimeji","direction":null})");

  // The stored geometry is in scaled pixels: mountY 480 at a window scale of 1.5 becomes 720.
  ASSERT_EQ(outcome("set_pet_attachment_geometry", {{"geometry", geometry_json(1.5)}}), "ok null");
  ASSERT_TRUE(handle_->geometry->geometry);
  EXPECT_EQ(handle_->geometry->geometry->mount_y, 720);

  // Refuses the geometry and the switch, and answers the overlay with a reply that belongs to
  // another request. That covers both an explicit refusal and a reply of the wrong kind.
  owner.set_answer([](const OwnerRequest& r) -> std::optional<OwnerReply> {
    if (std::holds_alternative<owner_request::SetGeometry>(r) || std::holds_alternative<owner_request::SetEnabled>(r))
      return owner_reply::Rejected{{AttachmentErrorKind::kGeometry, GeometryError::kWrongDpi}};
    if (std::holds_alternative<owner_request::SetOverlay>(r)) return owner_reply::GeometryAccepted{};
    return std::nullopt;
  });
  EXPECT_EQ(error_text("set_pet_attachment_geometry", {{"geometry", geometry_json(2.0, 2)}}),
            "pet attachment owner rejected the request: Geometry(WrongDpi)");
  EXPECT_EQ(handle_->geometry->geometry->generation, 1u);  // the rejected one is not stored
  EXPECT_EQ(error_text("set_pet_attachment_enabled", {{"enabled", false}}),
            "pet attachment owner rejected the request: Geometry(WrongDpi)");
  // The switch follows the owner's answer: a refused request leaves it on.
  EXPECT_TRUE(handle_->enabled);
  // An unexpected kind of reply counts as the owner being unavailable.
  EXPECT_EQ(error_text("set_pet_attachment_overlay", {{"overlay", "bubble"}, {"open", true}}),
            "pet attachment owner rejected the request: OwnerUnavailable");

  owner.set_answer(nullptr);
  // The same request as above, now without the scripted refusal, so the flag changes.
  EXPECT_EQ(outcome("set_pet_attachment_enabled", {{"enabled", false}}), "ok null");
  EXPECT_FALSE(handle_->enabled);
  // Switched off: quick settings place the window instead of asking the owner.
  EXPECT_EQ(error_text("prepare_pet_quick_settings"), kPetWindowNotFound);
}

// One detach command makes two requests, and their order matters: Detach first, then DetachCommit
// with commit set.
TEST_F(Attachment, DetachSendsDetachThenCommit) {
  TestAttachmentOwner owner(*handle_, &shell_);
  EXPECT_EQ(outcome("detach_pet_attachment"), "ok null");
  auto requests = owner.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<owner_request::Detach>(requests[0]));
  ASSERT_TRUE(std::holds_alternative<owner_request::DetachCommit>(requests[1]));
  EXPECT_TRUE(std::get<owner_request::DetachCommit>(requests[1]).commit);

  // Reconfiguring the pet detaches while the switch is on, and not once it is off.
  EXPECT_EQ(outcome("emit_pet_config_changed"), "ok null");
  // Two requests from the command above and two from this event make 4.
  EXPECT_EQ(owner.requests().size(), 4u);
  handle_->enabled = false;
  EXPECT_EQ(outcome("emit_pet_config_changed"), "ok null");
  EXPECT_EQ(owner.requests().size(), 4u);
}

TEST_F(Attachment, OwnerGoneAnswersUnavailable) {
  OwnerClient client;
  {
    TestAttachmentOwner owner(*handle_, &shell_);
    // The client is copied out of the inner scope so that it outlives the owner it speaks to.
    client = *attachment_owner_sender(*handle_);
  }
  // A call through the leftover client returns a rejection instead of waiting for an answer that
  // nobody will give.
  EXPECT_EQ(rejection_text(call_attachment_owner(client, owner_request::GetState{})),
            "pet attachment owner rejected the request: OwnerUnavailable");
  // With the flag set, the command finds the owner closed and answers with the plain unavailable
  // text, not with the rejection text of the direct call above.
  client.owner_closed->store(true);
  EXPECT_EQ(error_text("get_pet_attachment_state"), kOwnerUnavailable);
}

TEST(AttachmentGeometry, Validation) {
  auto base = decode_json<ipc::AttachmentGeometryInput>(geometry_json()).value();
  // Each case changes a fresh copy of the valid input, so a refusal can only come from that one
  // change.
  auto with = [&](auto change) {
    auto g = base;
    change(g);
    return validate_attachment_geometry(g);
  };
  EXPECT_FALSE(with([](auto& g) { g.canvas_width = 0; }));
  EXPECT_FALSE(with([](auto& g) { g.user_scale = -1; }));
  EXPECT_FALSE(with([](auto& g) { g.mount_x = std::nan(""); }));
  EXPECT_FALSE(with([](auto& g) { g.visible_bounds.height = 0; }));
  // Coordinates become whole pixels: -10.5 turns into -11, not -10.
  EXPECT_EQ(with([](auto& g) { g.mount_x = -10.5; })->mount_x, -11);
  // A value beyond the 32-bit range is held at its limit instead of overflowing or being refused.
  EXPECT_EQ(with([](auto& g) { g.mount_x = 1e12; })->mount_x, std::numeric_limits<std::int32_t>::max());
  auto shimeji = with([](auto& g) {
    g.renderer = ipc::PublicRenderer::kShimeji;
    g.user_scale = 2;
  });
  // 480 times the user scale of 2 gives 960. In this input 480 is both mountY and the lower end of
  // the visible box (20 + 460), so this case can't tell the two apart.
  EXPECT_EQ(shimeji->scaled_base_height, 960);
  // The right end of the visible box, 10 + 300 = 310, doubled.
  EXPECT_EQ(shimeji->visible_right, 620);
  // The array form of ten values reads like the object.
  Json array = Json::array({"default", 1, "pixel", 360, 500, 180, 480, Json::array({10, 20, 300, 460}), 1, 1});
  // The values stand in the key order of geometry_json, with the bounds as a nested array of x, y,
  // width and height. Only the decoding is checked here, not the resulting fields.
  EXPECT_TRUE(decode_json<ipc::AttachmentGeometryInput>(array));
}

// --- Steps ---------------------------------------------------------------------

PointerSession pressed_at(ScreenPoint press, std::uint32_t dpi = 96) {
  PointerSession s;
  s.key = {1, 1};
  // Left, top, right and bottom, so 460 - 100 and 600 - 100 must agree with the width and height
  // below.
  s.pet = {100, 100, 460, 600};
  s.pet_width = 360;
  s.pet_height = 500;
  s.mount_x = 180;
  s.mount_y = 480;
  s.drag_threshold = drag_threshold_for(dpi);
  // The second point is the grab offset, the press relative to the pet's top left corner. A press
  // at (200, 200) gives (100, 100), and a drag subtracts it from the pointer to place the window.
  s.phase = Pressed{press, {press.x - 100, press.y - 100}};
  return s;
}

// Reduces the effects to their kinds, in order, so that a test can compare a whole step's sequence
// in one line.
std::vector<Kind> kinds(const std::vector<AttachmentEffect>& effects) {
  std::vector<Kind> out;
  for (const auto& e : effects) out.push_back(e.kind);
  return out;
}

TEST(AttachmentSteps, DragThreshold) {
  // The threshold is 6 pixels at 96 dpi and grows with the dpi: 6 * 144 / 96 = 9, and 6 * 20 / 96
  // = 1.25 ends as 1.
  EXPECT_EQ(drag_threshold_for(96), 6);
  EXPECT_EQ(drag_threshold_for(144), 9);
  EXPECT_EQ(drag_threshold_for(20), 1);
  auto s = pressed_at({200, 200});
  // A move of 6 on both axes is still a press: each axis is compared by itself, since the straight
  // distance would be about 8.5, and reaching the threshold is not enough.
  EXPECT_TRUE(pointer_step(s, {206, 194}, true).empty());
  EXPECT_TRUE(std::holds_alternative<Pressed>(s.phase));
  // 7 pixels on one axis begin the drag. The new phase comes before the first move, and later
  // steps give only moves.
  auto effects = pointer_step(s, {207, 200}, true);
  EXPECT_EQ(kinds(effects), (std::vector<Kind>{Kind::kSetPhase, Kind::kMoveWindow}));
  // Pointer minus grab offset: 207 - 100 = 107 and 200 - 100 = 100, with the size kept at 360 by
  // 500.
  EXPECT_EQ(effects[1].rect, (ScreenRect{107, 100, 467, 600}));
  EXPECT_EQ(kinds(pointer_step(s, {300, 300}, true)), (std::vector<Kind>{Kind::kMoveWindow}));

  auto released = pressed_at({200, 200});
  // A release without a drag ends the session and publishes no phase.
  EXPECT_EQ(kinds(pointer_step(released, {200, 200}, false)), (std::vector<Kind>{Kind::kRelease}));
  EXPECT_TRUE(std::holds_alternative<Ended>(released.phase));
}

TEST(AttachmentSteps, ReleaseOnAttachedPetRestoresIt) {
  auto s = pressed_at({200, 200});
  AttachedSnapshot saved{0.25, 77, 5, {1, 2, 3, 4}, {5, 6, 7, 8}};
  // A press on an attached pet carries the old attachment along. The pointer moves only 3 pixels
  // before the release, so this is a click and the pet must return to that attachment.
  s.phase = PressedWhileAttached{{200, 200}, {100, 100}, saved};
  EXPECT_EQ(kinds(pointer_step(s, {203, 203}, false)), (std::vector<Kind>{Kind::kRelease}));
  ASSERT_TRUE(std::holds_alternative<Attached>(s.phase));
  EXPECT_EQ(std::get<Attached>(s.phase).snapshot.target, 77u);
}

TEST(AttachmentSteps, AttachAndFollow) {
  auto s = pressed_at({200, 200});
  s.phase = Dragging{{100, 100}};
  ScreenRect target{0, 700, 1000, 900};
  // The ratio is the anchor's place along the target's top edge: 280 of 1000 is 0.28.
  double ratio = attach_ratio(280, target);
  AttachedSnapshot snap{ratio, 9, 5, place_on_top_edge(target, ratio, 180, 480, 360, 500), target};
  EXPECT_EQ(kinds(attach_step(s, snap)), (std::vector<Kind>{Kind::kAttach, Kind::kSetPhase}));
  // The mount point sits on the edge: x is 0.28 * 1000 - 180 = 100 and y is 700 - 480 = 220.
  EXPECT_EQ(s.pet, (ScreenRect{100, 220, 460, 720}));

  // The target moves: the pet follows; a jump beyond 2048 pixels loses it.
  auto moved = follow_step(s, {false, {500, 600, 1500, 800}, 96});
  ASSERT_EQ(kinds(moved), (std::vector<Kind>{Kind::kMoveWindow}));
  // The ratio is kept, not the old position: 500 + 280 - 180 = 600, and 600 - 480 = 120.
  EXPECT_EQ(moved[0].rect, (ScreenRect{600, 120, 960, 620}));
  // The jump is measured from the target's previous place: 2548 - 500 is exactly 2048 and is still
  // followed.
  EXPECT_EQ(kinds(follow_step(s, {false, {2548, 600, 3548, 800}, 96})), (std::vector<Kind>{Kind::kMoveWindow}));
  // The same place at another dpi gives only kDpiChanged. The session is not over, as the next
  // step can still drop it.
  EXPECT_EQ(kinds(follow_step(s, {false, {2548, 600, 3548, 800}, 144})), (std::vector<Kind>{Kind::kDpiChanged}));
  // 4597 - 2548 = 2049, one pixel too far.
  EXPECT_EQ(kinds(follow_step(s, {false, {4597, 600, 5597, 800}, 96})),
            (std::vector<Kind>{Kind::kDrop, Kind::kSetPhase}));
  EXPECT_TRUE(std::holds_alternative<Ended>(s.phase));

  auto nowhere = pressed_at({200, 200});
  nowhere.phase = Dragging{{100, 100}};
  // Without a snapshot there is nothing to attach to, so only the phase is published.
  EXPECT_EQ(kinds(attach_step(nowhere, std::nullopt)), (std::vector<Kind>{Kind::kSetPhase}));
}

TEST(AttachmentCandidates, ReachOrderAndExclusions) {
  FakeWindowSystem w;
  // The anchor in these calls is (100, 500). Windows 3, 4 and 6 have their top edge right on it,
  // so only the exclusion rules can keep them out.
  w.add(1, "low", ScreenRect{0, 528, 800, 900}, 10);   // 28 below the anchor
  w.add(2, "far", ScreenRect{0, 471, 800, 900}, 10);   // 29 above
  w.add(3, "max", ScreenRect{0, 500, 800, 900}, 10);
  w.set_facts(3, WindowFacts{ScreenRect{0, 500, 800, 900}, true, false, true, false, false, 10});
  w.add(4, "own", ScreenRect{0, 500, 800, 900}, static_cast<std::uint32_t>(::getpid()));
  // One pixel short of a 1920 by 1080 monitor on each side still counts as full screen.
  w.add(5, "full", ScreenRect{1, 1, 1919, 1079}, 10);
  w.add(6, "pet", ScreenRect{0, 500, 800, 900}, 10);
  auto sorted = list_attach_candidates(w, 6, 100, 500, std::numeric_limits<std::int32_t>::max(),
                                       static_cast<std::uint32_t>(::getpid()));
  std::vector<WindowId> ids;
  for (const auto& c : sorted) ids.push_back(c.window);
  // Nearest first: 28 pixels, then 29. Z-order would give the reverse, as window 2 was added later
  // and lies on top. Listing doesn't apply the reach; picking does.
  EXPECT_EQ(ids, (std::vector<WindowId>{1, 2}));
  EXPECT_EQ(pick_top_edge_candidate(sorted, 100, 500)->window, 1u);
  EXPECT_FALSE(pick_top_edge_candidate({sorted[1]}, 100, 500));  // 29 pixels: out of reach

  // Equal distances: the one higher in z-order.
  FakeWindowSystem tie;
  // The edges lie 10 pixels below and 10 above the anchor, so distance can't decide.
  tie.add(1, "a", ScreenRect{0, 510, 800, 900}, 10);
  tie.add(2, "b", ScreenRect{0, 490, 800, 900}, 10);
  auto pair = list_attach_candidates(tie, 0, 100, 500, 1000, 1);
  EXPECT_EQ(pick_top_edge_candidate(pair, 100, 500)->window, 2u);
  // Two pixels inside the monitor on one edge is not full screen.
  tie.add(3, "c", ScreenRect{1, 2, 1919, 1079}, 10);
  // The anchor is now at y 2, right on the new window's top edge. It comes first only if it was
  // not taken for a full-screen window.
  EXPECT_EQ(list_attach_candidates(tie, 0, 100, 2, 1000, 1).front().window, 3u);

  // An anchor beside the target is held to the nearer end, 0 or 1; inside, (60 - 10) / (110 - 10)
  // = 0.5.
  EXPECT_EQ(attach_ratio(5, {10, 0, 11, 5}), 0.0);
  EXPECT_EQ(attach_ratio(20, {10, 0, 11, 5}), 1.0);
  EXPECT_EQ(attach_ratio(60, {10, 0, 110, 5}), 0.5);
}

// --- A whole session -----------------------------------------------------------

TEST_F(Attachment, PressDragAndAttach) {
  TestAttachmentOwner owner(*handle_, &shell_);
  ASSERT_TRUE(shell_.create_window("pet"));
  ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{100, 100, 360, 500}, false));
  // A pointer session needs a stored geometry, so this has to come before the first begin.
  ASSERT_EQ(outcome("set_pet_attachment_geometry", {{"geometry", geometry_json()}}), "ok null");
  windows_->add(9, "Notes", ScreenRect{0, 700, 1000, 900}, 77);

  // Pressed and already released: one Release, no tick.
  windows_->set_pointer(PointerState{{200, 200}, false, false, false});
  // A press that is over at once still uses up a session number, so the next session is 2.
  EXPECT_EQ(outcome("begin_pet_pointer_session"), R"(ok {"session":1})");
  EXPECT_EQ(kinds(owner.effects()), (std::vector<Kind>{Kind::kRelease}));

  windows_->set_pointer(PointerState{{200, 200}, true, false, false});
  EXPECT_EQ(outcome("begin_pet_pointer_session"), R"(ok {"session":2})");
  // The grab offset is (100, 100), so the pet is to go to (180, 220), well past the drag
  // threshold.
  windows_->set_pointer(PointerState{{280, 320}, true, false, false});
  ASSERT_TRUE(owner.wait_effects(3, 5s));  // SetPhase preview, MoveWindow
  EXPECT_EQ(owner.effects()[1].kind, Kind::kSetPhase);
  EXPECT_EQ(owner.effects()[1].phase, PublishedPhase::kPreview);
  EXPECT_EQ(owner.effects()[2].kind, Kind::kMoveWindow);
  // The tick moved nothing itself; the owner would.  Release with the mount
  // point near the window's top edge: anchor (180 + 180, 220 + 480) = (360, 700).
  // Each tick of the drag before the release moves the window once more.
  windows_->set_pointer(PointerState{{280, 320}, false, false, false});
  // How many moves come before the release depends on timing, so the attach is searched for from
  // index 3 and later checks count from where it was found.
  auto attach = owner.wait_effect(Kind::kAttach, 3, 5s);
  ASSERT_TRUE(attach);
  ASSERT_TRUE(owner.wait_effects(*attach + 2, 5s));
  auto effects = owner.effects();
  for (std::size_t i = 3; i < *attach; ++i) EXPECT_EQ(effects[i].kind, Kind::kMoveWindow) << i;
  EXPECT_EQ(effects[*attach].attach.target, 9u);
  EXPECT_EQ(effects[*attach + 1].kind, Kind::kSetPhase);
  EXPECT_EQ(effects[*attach + 1].phase, PublishedPhase::kAttached);
  // Then it follows on every tick.
  ASSERT_TRUE(owner.wait_effects(*attach + 3, 5s));
  EXPECT_EQ(owner.effects()[*attach + 2].kind, Kind::kMoveWindow);
  EXPECT_EQ(outcome("detach_pet_attachment"), "ok null");
  // Detaching also ends the tick.
  EXPECT_FALSE(handle_->tick);
}

// The pet window itself is never a target, even when the window system shows
// it under another process (as it may once a window manager reparents it): the
// shell names its id and the candidates leave that id out.
TEST_F(Attachment, PetWindowIsNoTargetOfItsOwnDrag) {
  TestAttachmentOwner owner(*handle_, &shell_);
  ASSERT_TRUE(shell_.create_window("pet"));
  ASSERT_TRUE(shell_.set_bounds("pet", LogicalRect{100, 100, 360, 500}, false));
  ASSERT_EQ(outcome("set_pet_attachment_geometry", {{"geometry", geometry_json()}}), "ok null");
  // Both top edges at y 700; the one added last is topmost and would win the tie.
  windows_->add(9, "Notes", ScreenRect{0, 700, 1000, 900}, 77);
  // Process 66 is not this process, so the rule against own windows doesn't apply and only the id
  // can exclude it.
  windows_->add(6, "pet", ScreenRect{0, 700, 1000, 900}, 66);

  auto drag_and_release = [&] {
    windows_->set_pointer(PointerState{{200, 200}, true, false, false});
    // The second run must not find the first run's attach, so the search starts after the effects
    // already recorded.
    std::size_t before = owner.effects().size();
    EXPECT_TRUE(outcome("begin_pet_pointer_session").starts_with("ok "));
    windows_->set_pointer(PointerState{{280, 320}, true, false, false});
    // Waits for the phase and the first move. The button may go up only once a tick has seen the
    // drag, because the attach follows from releasing a drag.
    EXPECT_TRUE(owner.wait_effects(before + 2, 5s));
    windows_->set_pointer(PointerState{{280, 320}, false, false, false});
    auto attach = owner.wait_effect(Kind::kAttach, before, 5s);
    // Zero means that no attach came in time, and neither expected id is zero.
    return attach ? owner.effects()[*attach].attach.target : WindowId{0};
  };
  // Without the id the pet's own window is taken for another program's.
  EXPECT_EQ(drag_and_release(), 6u);
  // The pet has to be free again before the second drag.
  EXPECT_EQ(outcome("detach_pet_attachment"), "ok null");
  ASSERT_TRUE(shell_.set_native_window_id("pet", 6));
  // The test owner only records moves, so the pet is still at (100, 100) and the same pointer path
  // applies. The id is the only difference, and the choice falls to window 9.
  EXPECT_EQ(drag_and_release(), 9u);
  EXPECT_EQ(outcome("detach_pet_attachment"), "ok null");
}

}  // namespace
}  // namespace mirelo
