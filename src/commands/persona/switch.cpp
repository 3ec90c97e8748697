/*
 * Changes which OC is active and tells the windows. activate_oc checks and stores the id,
 * emit_oc_switched reads her emotion row for the events, and the quip refresh comes last; it is
 * handed no OC id, so the new one has to be stored before it starts. focus_main_chat runs the same
 * three steps when needed, then raises the main window.
 */
#include "commands/persona/switch.h"

#include <fmt/core.h>

#include "db/emotion.h"
#include "db/meta.h"
#include "db/oc_registry.h"
#include "emotion_vat.h"
#include "quip_refresh.h"

namespace mirelo {

std::expected<void, std::string> require_oc(const std::filesystem::path& db, std::string_view oc_id) {
  auto entry = get_oc_registry_entry(db, oc_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::unexpected(fmt::format("OC 不存在: {}", oc_id));
  return {};
}

std::expected<void, std::string> activate_oc(const std::filesystem::path& db, std::string_view oc_id) {
  // Without this check an unknown id would be stored as the active OC.
  if (auto r = require_oc(db, oc_id); !r) return r;
  if (auto r = set_meta(db, kActiveOcIdKey, oc_id); !r) return std::unexpected(r.error());
  return touch_oc_last_active(db, oc_id);
}

void emit_oc_switched(EventSink& events, const std::filesystem::path& db, std::string_view oc_id) {
  auto row = load_emotion_state(db, oc_id);
  // A failed read is treated like a missing row: the mood event is skipped and active-oc-changed
  // still goes out.
  if (row && *row) {
    // The stored current_mood may be a sticky one; windows get the plain nearest mood.
    MoodClassification c = classify_mood((*row)->v, (*row)->a, (*row)->t);
    events.emit("emotion-changed", emotion_changed_payload(c.mood, (*row)->v, (*row)->a, (*row)->t),
                EventTarget::all());
  }
  events.emit("active-oc-changed", Json(nullptr), EventTarget::all());
}

std::expected<Json, std::string> switch_active_oc(const std::filesystem::path& db, EventSink& events,
                                                  Runtime& runtime, std::string_view oc_id) {
  if (auto r = activate_oc(db, oc_id); !r) return std::unexpected(r.error());
  emit_oc_switched(events, db, oc_id);
  spawn_quip_refresh(runtime, db);
  return Json(nullptr);
}

std::expected<Json, std::string> focus_main_chat(const std::filesystem::path& db, EventSink& events,
                                                 Runtime& runtime, const RaiseMainWindow& raise_main_window,
                                                 const std::optional<std::string>& oc_id) {
  if (oc_id && !oc_id->empty() && *oc_id != get_active_oc_id(db)) {
    if (auto r = activate_oc(db, *oc_id); !r) return std::unexpected(r.error());
    emit_oc_switched(events, db, *oc_id);
    spawn_quip_refresh(runtime, db);
  }
  // Calling an empty std::function throws, so a shell that supplies none is passed over and the
  // event is still sent.
  if (raise_main_window) raise_main_window();
  events.emit("focus-chat-request", Json(nullptr), EventTarget::all());
  return Json(nullptr);
}

}  // namespace mirelo
