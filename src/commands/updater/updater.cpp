/*
 * Answers whether an update is offered and installs one, reporting progress as events. Both
 * commands build a fresh updater through obtain and ask for the offer anew, so installing does not
 * depend on an earlier check.
 */
#include "commands/updater/updater.h"

#include "app/config.h"
#include "app/network.h"

namespace mirelo {

namespace {

// Safe mode is asked first; its error ends either command before an updater is made.
std::expected<Updater, std::string> obtain(const UpdaterSettings& settings) {
  if (auto safe = safe_mode_error(); !safe) return std::unexpected(safe.error());
  return make_updater(settings, app_config().version);
}

void emit_progress(EventSink& events, std::string_view phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total) {
  // "total" starts as null so that the payload has the same three keys when the size is unknown.
  Json payload = {{"phase", phase}, {"downloaded", downloaded}, {"total", nullptr}};
  if (total) payload["total"] = *total;
  events.emit("update-download-progress", payload, EventTarget::all());
}

}  // namespace

std::expected<Json, std::string> check_for_update(AppContext& ctx) {
  auto updater = obtain(ctx.updater);
  if (!updater) return std::unexpected(updater.error());
  auto offer = check_update(*updater);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return Json(nullptr);
  Json info = {{"version", (*offer)->version}, {"body", nullptr}};
  if ((*offer)->notes) info["body"] = *(*offer)->notes;
  return info;
}

std::expected<Json, std::string> install_update(AppContext& ctx) {
  auto updater = obtain(ctx.updater);
  if (!updater) return std::unexpected(updater.error());
  auto offer = check_update(*updater);
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return Json(nullptr);
  auto done = download_and_install(
      *updater, **offer,
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        // Pieces of 100 and 50 bytes are sent as 100 and 50, not as a running 150; a listener has
        // to add them up.
        emit_progress(ctx.shell, "downloading", length, total);
      },
      [&] { emit_progress(ctx.shell, "installing", 0, std::nullopt); });
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

}  // namespace mirelo
