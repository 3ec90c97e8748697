/*
 * Reads and writes the pet's style, scale and offsets for an OC as text in app_meta, and announces
 * changes to the windows. Scale and offsets are kept per style under keys such as pet_scale_pixel,
 * so the style is settled first. Reads are lenient and fall back to defaults, while the two
 * setters refuse values out of range. Both setters go through begin_pet_write, which takes the
 * write lock and checks that the expected OC is still active; they then put, commit and emit
 * pet-config-changed, in that order.
 */
#include "commands/pet/pet_config.h"

#include <charconv>
#include <memory>
#include <cmath>
#include <fmt/core.h>

#include "app/context.h"
#include "db/connection.h"
#include "db/meta.h"
#include "db/query.h"
#include "pet_attachment/attachment.h"
#include "pet_peek/peek.h"

namespace mirelo {

namespace {

#include "commands/pet/pet_texts.inc"

struct ScaleLimit {
  const char* style;
  double max;
};
constexpr ScaleLimit kScaleLimits[] = {{"pixel", 1.7}, {"shimeji", 1.2}, {"live2d", 2.0}};
constexpr double kMinScale = 0.5;
constexpr std::int32_t kMaxOffsetX = 120;
constexpr std::int32_t kMaxOffsetY = 500;

double max_scale(std::string_view style) {
  for (const auto& l : kScaleLimits)
    if (style == l.style) return l.max;
  return 2.0;
}

// A read that fails counts as absent.
std::optional<std::string> read_setting(const std::filesystem::path& db, std::string_view oc_id,
                                        std::string_view key) {
  auto v = get_meta(db, oc_meta_key(oc_id, key));
  if (!v) return std::nullopt;
  return *v;
}

// The suffixed key, else (except for shimeji) the unsuffixed fallback.
std::optional<std::string> styled_setting(const std::filesystem::path& db, std::string_view oc_id,
                                          std::string_view key, std::string_view style) {
  auto v = read_setting(db, oc_id, fmt::format("{}_{}", key, style));
  if (!v && style != "shimeji") v = read_setting(db, oc_id, key);
  return v;
}

// An optional sign, then digits; anything else (or out of 32 bits) is nullopt.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  // std::from_chars takes a leading minus but not a plus, so one plus is removed first; the second
  // test turns down a lone "+" and "++5".
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing must use up the text: "12px" yields 12 but stops at "p", so it is refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number with an optional sign and no surrounding spaces.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Missing or unparsable text gives 0, and a value beyond the limit is pulled back to it: with
// limit 120, "200" reads as 120 and "-200" as -120.
std::int32_t read_offset(const std::filesystem::path& db, std::string_view oc_id, std::string_view key,
                         std::string_view style, std::int32_t limit) {
  auto text = styled_setting(db, oc_id, key, style);
  if (!text) return 0;
  auto v = parse_i32(*text);
  return v ? std::clamp(*v, -limit, limit) : 0;
}

// An absent key returns none and leaves `error` untouched, while another failure returns none and
// fills it. Callers therefore start with `error` empty and have to test it before they take none
// for absent.
std::optional<std::string> conn_setting(Connection& conn, std::string_view oc_id, std::string_view key,
                                        std::string* error) {
  auto v = get_meta_on_conn(conn, oc_meta_key(oc_id, key));
  if (v) return *v;
  if (v.error() != kNoRowsError) *error = v.error();
  return std::nullopt;
}

// Opens the write transaction and checks the OC; gives the style of the OC.
struct WriteTx {
  std::unique_ptr<Connection> conn;  // the transaction points at it: it must not move
  // Declared after conn so that it is destroyed first, while its connection still exists. It is
  // optional because WriteTx is built before the transaction can begin on the connection's final
  // address.
  std::optional<Transaction> tx;
  std::string active;
  std::string style;
};

// The immediate mode takes the write lock before the reads, so neither the active OC nor her style
// can change between these checks and the caller's commit. The caller writes through conn and must
// commit tx itself.
std::expected<WriteTx, std::string> begin_pet_write(const std::filesystem::path& db, const std::string& expected) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(conn.error());
  WriteTx w{std::make_unique<Connection>(std::move(*conn)), std::nullopt, {}, {}};
  auto tx = Transaction::begin(*w.conn, TxMode::kImmediate);
  if (!tx) return std::unexpected(tx.error());
  w.tx.emplace(std::move(*tx));
  auto active = get_meta_on_conn(*w.conn, "active_oc_id");
  if (!active && active.error() != kNoRowsError) return std::unexpected(active.error());
  // A missing or empty id counts as "default", so a caller expecting "default" passes the next
  // check.
  w.active = active && !active->empty() ? *active : "default";
  if (w.active != expected) return std::unexpected(fmt::format(kOcSwitched, expected, w.active));
  std::string error;
  auto style = conn_setting(*w.conn, w.active, "pet_style", &error);
  if (!error.empty()) return std::unexpected(error);
  auto model = conn_setting(*w.conn, w.active, "vrm_model_path", &error);
  if (!error.empty()) return std::unexpected(error);
  w.style = normalize_pet_style(style, model && !model->empty());
  return w;
}

std::expected<void, std::string> put(Connection& conn, const std::string& key, const std::string& value) {
  auto stmt = prepare_bound(conn, "INSERT OR REPLACE INTO app_meta(key, value) VALUES(?1, ?2)", key, value);
  if (!stmt) return std::unexpected(stmt.error());
  auto r = stmt->step();
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// A known style wins, with "vrm" read as "live2d". Missing or unknown text falls back on whether a
// model path is stored, so "foo" gives "live2d" with a model and "pixel" without.
std::string normalize_pet_style(const std::optional<std::string>& stored, bool has_model) {
  if (stored) {
    if (*stored == "vrm") return "live2d";
    if (*stored == "pixel" || *stored == "live2d" || *stored == "shimeji") return *stored;
  }
  return has_model ? "live2d" : "pixel";
}

std::int32_t read_pet_offset_x(const std::filesystem::path& db, std::string_view oc_id, std::string_view style) {
  return read_offset(db, oc_id, "pet_offset_x", style, kMaxOffsetX);
}

std::int32_t read_pet_offset_y(const std::filesystem::path& db, std::string_view oc_id, std::string_view style) {
  return read_offset(db, oc_id, "pet_offset_y", style, kMaxOffsetY);
}

PetConfig read_pet_config(const std::filesystem::path& db, std::string_view oc_id) {
  auto model = read_setting(db, oc_id, "vrm_model_path");
  PetConfig c;
  c.oc_id = std::string(oc_id);
  c.style = normalize_pet_style(read_setting(db, oc_id, "pet_style"), model && !model->empty());
  auto scale = styled_setting(db, oc_id, "pet_scale", c.style);
  c.scale = scale ? parse_f64(*scale).value_or(1.0) : 1.0;
  c.offset_x = read_pet_offset_x(db, oc_id, c.style);
  c.offset_y = read_pet_offset_y(db, oc_id, c.style);
  return c;
}

void broadcast_pet_config(EventSink& events, const std::filesystem::path& db, std::string_view oc_id) {
  events.emit("pet-config-changed", to_json(read_pet_config(db, oc_id)), EventTarget::all());
}

PetConfig get_pet_config(const std::filesystem::path& db) { return read_pet_config(db, get_active_oc_id(db)); }

std::expected<PetConfig, std::string> set_pet_scale(AppContext& ctx, const std::filesystem::path& db,
                                                    const std::string& expected_oc_id, double scale) {
  // Needed ahead of the range test: comparisons with NaN are false, so NaN would pass both of
  // them.
  if (!std::isfinite(scale)) return std::unexpected(std::string(kScaleNotFinite));
  auto w = begin_pet_write(db, expected_oc_id);
  if (!w) return std::unexpected(w.error());
  // The upper limit depends on the stored style, so it is tested inside the transaction: 1.5
  // passes for pixel (1.7) and is refused for shimeji (1.2).
  double max = max_scale(w->style);
  if (scale < kMinScale || scale > max) return std::unexpected(fmt::format(kScaleRange, w->style, fmt::format("{:.1f}", max)));
  // The shortest text that reads back the same; a whole number without a point.
  if (auto r = put(*w->conn, oc_meta_key(w->active, "pet_scale_" + w->style), fmt::format("{}", scale)); !r)
    return std::unexpected(r.error());
  if (auto r = w->tx->commit(); !r) return std::unexpected(r.error());
  PetConfig c{w->active, w->style, std::nullopt, scale, read_pet_offset_x(db, w->active, w->style),
              read_pet_offset_y(db, w->active, w->style)};
  ctx.shell.emit("pet-config-changed", to_json(c), EventTarget::all());
  return c;
}

std::expected<PetConfig, std::string> set_pet_offset_cmd(AppContext& ctx, const std::filesystem::path& db,
                                                         const std::string& expected_oc_id, std::int32_t offset_x,
                                                         std::int32_t offset_y) {
  // These limits do not depend on the style, so they are tested before the database is opened.
  // Values outside are refused here, not clamped as on reading.
  if (offset_x < -kMaxOffsetX || offset_x > kMaxOffsetX)
    return std::unexpected(fmt::format(kOffsetXRange, -kMaxOffsetX, kMaxOffsetX));
  if (offset_y < -kMaxOffsetY || offset_y > kMaxOffsetY)
    return std::unexpected(fmt::format(kOffsetYRange, -kMaxOffsetY, kMaxOffsetY));
  auto w = begin_pet_write(db, expected_oc_id);
  if (!w) return std::unexpected(w.error());
  // Both keys share the transaction, so a failure on y leaves x unchanged too.
  if (auto r = put(*w->conn, oc_meta_key(w->active, "pet_offset_x_" + w->style), std::to_string(offset_x)); !r)
    return std::unexpected(r.error());
  if (auto r = put(*w->conn, oc_meta_key(w->active, "pet_offset_y_" + w->style), std::to_string(offset_y)); !r)
    return std::unexpected(r.error());
  if (auto r = w->tx->commit(); !r) return std::unexpected(r.error());
  // Read through the path rather than w->conn, so it has to follow the commit to show the new
  // offsets.
  PetConfig c = read_pet_config(db, w->active);
  ctx.shell.emit("pet-config-changed", to_json(c), EventTarget::all());
  return c;
}

// Calls the peek and attachment code before the broadcast. It looks up the active OC itself, so a
// caller that changes the active OC has to store that first.
void emit_pet_config_changed(AppContext& ctx, const std::filesystem::path& db) {
  stop_peek_and_tell(ctx);
  detach_if_enabled(ctx);
  broadcast_pet_config(ctx.shell, db, get_active_oc_id(db));
}

}  // namespace mirelo
