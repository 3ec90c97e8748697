/*
 * Answers the memory and quip commands by handing each to one store function and turning its
 * result into JSON. The active OC's id is looked up afresh in every call and passed along with the
 * request, so nothing is remembered between commands. A store error is passed on unchanged, and
 * commands with nothing to report answer JSON null.
 */
#include "commands/memory.h"

#include "base/json_record.h"
#include "db/memory.h"
#include "db/meta.h"
#include "db/quip.h"
#include "emotion_vat.h"

namespace mirelo {

std::expected<Json, std::string> save_memory_cmd(const std::filesystem::path& db, std::string_view content,
                                                 const std::optional<std::string>& tags,
                                                 std::optional<std::int32_t> importance) {
  auto saved = save_memory(db, get_active_oc_id(db), content, tags.value_or(""), importance.value_or(kDefaultImportance));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> get_memories_cmd(const std::filesystem::path& db) {
  auto memories = list_memories(db, get_active_oc_id(db));
  if (!memories) return std::unexpected(std::move(memories.error()));
  return to_json(*memories);
}

std::expected<Json, std::string> delete_memory_cmd(const std::filesystem::path& db, std::int64_t id) {
  if (auto r = delete_memory_with_scenes(db, get_active_oc_id(db), id); !r) return std::unexpected(std::move(r.error()));
  return Json(nullptr);
}

std::expected<Json, std::string> get_memory_embedding_coverage(const std::filesystem::path& db) {
  auto coverage = count_memory_embeddings(db, get_active_oc_id(db));
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  // Both counts go out raw, so an OC without memories needs no guard against dividing by zero
  // here.
  Json out = Json::object();
  out["embedded"] = coverage->embedded;
  out["total"] = coverage->total;
  return out;
}

std::expected<Json, std::string> get_random_quip(const std::filesystem::path& db, std::string_view scene_tag,
                                                 std::string_view mood) {
  auto quip = pick_quip(db, get_active_oc_id(db), scene_tag, coarse_mood(mood));
  if (!quip) return std::unexpected(std::move(quip.error()));
  // Two levels: an error was returned above, while an empty inner value is a normal answer and
  // becomes null.
  if (!*quip) return Json(nullptr);
  return Json(std::move(**quip));
}

}  // namespace mirelo
