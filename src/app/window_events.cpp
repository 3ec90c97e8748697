#include "app/window_events.h"

#include "base/time.h"
#include "db/meta.h"
#include "pet_attachment/attachment.h"

namespace mirelo {

std::expected<void, std::string> store_close_time(const std::filesystem::path& db) {
  std::string now = now_local_text();
  std::string key = oc_meta_key(get_active_oc_id(db), kLastCloseTimeKey);
  return set_meta(db, key, now);
}

std::expected<void, std::string> record_close_time(const std::filesystem::path& db) {
  return store_close_time(db);
}

void detach_pet_for_close(PetAttachmentHandle* attachment) {
  if (attachment != nullptr && attachment->enabled) (void)detach_pet_attachment(*attachment);
}

CloseAction on_window_event(Shell& shell, const std::filesystem::path* db, std::string_view label,
                            WindowEvent event, PetAttachmentHandle* attachment) {
  if (event != WindowEvent::kCloseRequested) return CloseAction::kClose;
  if (label == "main") {
    if (db) (void)store_close_time(*db);
    (void)shell.hide(label);
    return CloseAction::kPrevent;
  }
  if (label == "pet") {
    detach_pet_for_close(attachment);
    (void)shell.hide(label);
    return CloseAction::kPrevent;
  }
  return CloseAction::kClose;
}

}  // namespace mirelo
