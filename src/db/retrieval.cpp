/*
 * Finds the memories of one OC that suit a query, by embedding similarity, by full text and by tag
 * keywords, and merges the ranked lists. recall_three_routes runs the routes one after another,
 * fuse_rrf scores each memory by its places in the lists, and finish_fused_recall adds importance
 * and cuts to the limit. The routes try the memory cache through read_cached_memories and turn to
 * the database when that returns false. For the vector and text routes nullopt means the route
 * gave no answer, while an empty list means it ran and found nothing; the fallback to
 * recall_two_round depends on that difference.
 */
#include "db/retrieval.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/log.h"
#include "base/text.h"
#include "commands/chat/keywords.h"
#include "db/memory_cache.h"
#include "embedding/codec.h"

namespace mirelo {

namespace {

#include "db/memory_texts.inc"
#include "db/retrieval_texts.inc"

constexpr std::string_view kRecallTag = "memory";

// Inserts `candidate` into `best` (kept in rank order, at most k long) when it
// ranks among the first k.
template <class T, class RanksBefore>
void keep_best(std::vector<T>& best, const T& candidate, std::size_t k, RanksBefore ranks_before) {
  // A full list drops a candidate that does not beat its last entry. k must be at least 1, because
  // with k = 0 the empty list would already count as full and back() would have no element to
  // return.
  if (best.size() == k && !ranks_before(candidate, best.back())) return;
  // Goes after entries of equal rank, so earlier ones keep their place. With k = 3 and 9, 7, 5
  // held, highest first, a candidate 8 gives 9, 8, 7, 5 and the 5 is then dropped.
  best.insert(std::upper_bound(best.begin(), best.end(), candidate, ranks_before), candidate);
  if (best.size() > k) best.pop_back();
}

// ---- vector route ---------------------------------------------------------

struct Similar {
  float similarity;
  std::int64_t id;
  std::size_t index;  // into the caller's list
};

// Highest first; a value that is not a number below every number; then smaller id.
bool more_similar(const Similar& a, const Similar& b) {
  // A plain > is false both ways for NaN, which would make it tie with every number and break the
  // consistent order upper_bound relies on. When exactly one side is NaN the other ranks first;
  // when both are, the id decides.
  const bool a_nan = std::isnan(a.similarity);
  const bool b_nan = std::isnan(b.similarity);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.similarity != b.similarity) return a.similarity > b.similarity;
  return a.id < b.id;
}

// The cosine as stored memories were always compared: over the shorter length,
// in float, 0 when there is nothing to compare or a vector is all zero.
float plain_cosine(const Embedding& query, const std::vector<float>& memory) {
  // Vectors of different length are not an error, and the norms too cover only the shared part.
  // Query (3, 4, 9) against memory (3, 4) gives n = 2, dot = 25 and 25 / (5 * 5) = 1.
  const std::size_t n = std::min(query.size(), memory.size());
  float dot = 0.0f, qq = 0.0f, mm = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot += query[i] * memory[i];
    qq += query[i] * query[i];
    mm += memory[i] * memory[i];
  }
  // Returns before a division by zero could turn the result into NaN.
  if (n == 0 || qq == 0.0f || mm == 0.0f) return 0.0f;
  return dot / (std::sqrt(qq) * std::sqrt(mm));
}

// Independent partial sums, so the compiler can keep them in vector registers
// without reassociating anything (the unrolled lanes let -O2 do so too).
float unit_dot(const float* a, const float* b) {
  // Elements are taken in whole blocks of 16, so kEmbeddingDim has to be a multiple of kLanes, and
  // both arrays must hold kEmbeddingDim floats, or the last block would read past their ends.
  constexpr std::size_t kLanes = 16;
  float partial[kLanes] = {};
  for (std::size_t i = 0; i < kEmbeddingDim; i += kLanes) {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < kLanes; ++k) partial[k] += a[i + k] * b[i + k];
  }
  float sum = 0.0f;
  for (float p : partial) sum += p;
  return sum;
}

// Vectors lie end to end in one array: row r starts at float r * kEmbeddingDim, and vector_item[r]
// names the item it belongs to, so a row number must not be used as an item index. The dot product
// equals the cosine only while the stored rows have unit length like the query. Items are copied
// out, so the result does not depend on the cache entry afterwards.
std::vector<MemoryItem> most_similar_cached(const OcMemories& m, const float* unit_query) {
  std::vector<Similar> best;
  for (std::size_t row = 0; row < m.vector_rows(); ++row) {
    const std::size_t index = m.vector_item[row];
    Similar s{unit_dot(unit_query, m.vectors.data() + row * kEmbeddingDim), m.items[index].item.id, index};
    keep_best(best, s, kRouteSize, more_similar);
  }
  std::vector<MemoryItem> out;
  for (const auto& s : best) out.push_back(m.items[s.index].item);
  return out;
}

// ---- full-text route --------------------------------------------------------

struct Ranked {
  double bm25;
  std::int64_t id;
};

// SQLite's bm25() gives better matches smaller values, so -4.2 ranks before -1.5. Equal values
// fall back to the smaller id.
bool better_match(const Ranked& a, const Ranked& b) { return a.bm25 != b.bm25 ? a.bm25 < b.bm25 : a.id < b.id; }

// An error at the first step is the query's; later ones are the rows'.
void log_step_failure(bool first, const std::string& error) {
  if (first) {
    log_info(kRecallTag, kFtsQueryFailedLine, error);
  } else {
    log_info(kRecallTag, kFtsRowFailedLine, error);
  }
}

// Ranks in the index alone and keeps the OC's best rows, read from the cache.
std::optional<std::vector<MemoryItem>> fts_from_index(Connection& conn, const std::string& match,
                                                      const OcMemories& m) {
  // The statement names no OC and has no LIMIT, because the index also returns other OCs' rows. A
  // LIMIT here could be used up by those before the filter below sees this OC's rows.
  auto stmt = conn.prepare("SELECT rowid, bm25(memory_fts) FROM memory_fts WHERE memory_fts MATCH ?1");
  if (!stmt) {
    log_info(kRecallTag, kFtsPrepareFailedLine, stmt.error());
    return std::nullopt;
  }
  if (auto b = stmt->bind(1, match); !b) {
    log_info(kRecallTag, kFtsQueryFailedLine, b.error());
    return std::nullopt;
  }
  std::vector<Ranked> best;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      log_step_failure(first, row.error());
      // A failure part way discards the rows gathered so far, so the caller gets a full ranking or
      // none.
      return std::nullopt;
    }
    if (!*row) break;
    const std::int64_t id = stmt->column_int64(0);
    // Keeps only ids the cached set of this OC knows, which also means the at() lookup below finds
    // each kept id.
    if (!m.position.contains(id)) continue;
    keep_best(best, Ranked{stmt->column_double(1), id}, kRouteSize, better_match);
  }
  std::vector<MemoryItem> out;
  for (const auto& r : best) out.push_back(m.items[m.position.at(r.id)].item);
  return out;
}

// The same search done by SQL alone: the join supplies the memory columns, and the OC filter
// applies before LIMIT, so up to kRouteSize rows of this OC come back. Rows of equal bm25 come in
// whatever order SQLite yields.
std::optional<std::vector<MemoryItem>> fts_join(Connection& conn, const std::string& match, std::string_view oc_id) {
  auto stmt = conn.prepare(
      "SELECT lt.id, lt.memory_content, lt.tags, lt.importance_score, lt.created_at, lt.source_group_id, "
      "lt.source_speaker FROM memory_fts JOIN long_term_memory lt ON lt.id = memory_fts.rowid WHERE memory_fts "
      "MATCH ?1 AND lt.user_id = ?2 ORDER BY bm25(memory_fts) LIMIT ?3");
  if (!stmt) {
    log_info(kRecallTag, kFtsPrepareFailedLine, stmt.error());
    return std::nullopt;
  }
  if (auto b = stmt->bind_all(match, oc_id, static_cast<std::int64_t>(kRouteSize)); !b) {
    log_info(kRecallTag, kFtsQueryFailedLine, b.error());
    return std::nullopt;
  }
  std::vector<MemoryItem> out;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      log_step_failure(first, row.error());
      return std::nullopt;
    }
    if (!*row) return out;
    auto item = read_memory_item(*stmt);
    // One unreadable row fails the whole route, unlike recall_by_vector_uncached, which skips such
    // a row and goes on.
    if (!item) {
      log_info(kRecallTag, kFtsRowFailedLine, item.error());
      return std::nullopt;
    }
    out.push_back(std::move(*item));
  }
}

// ---- tag route --------------------------------------------------------------

// Most important first, then newest, then smaller id: how the tag statement
// hands out rows that tie (its index gives each importance in id order, and the
// sort of the rest keeps that order).
bool ranks_before_by_importance(const CachedMemory* a, const CachedMemory* b) {
  // created_at is compared as text, so "newest" holds for timestamps whose text order is their
  // time order. At equal importance a later memory with id 9 comes before an earlier one with id
  // 2.
  if (a->item.importance_score != b->item.importance_score)
    return a->item.importance_score > b->item.importance_score;
  if (int c = a->item.created_at.compare(b->item.created_at); c != 0) return c > 0;
  return a->item.id < b->item.id;
}

// LIKE '%keyword%' with the keyword escaped: a plain substring, ASCII letters
// without case.  The best `k`.
std::vector<MemoryItem> tags_from_cache(const OcMemories& m, const std::vector<std::string>& keywords, std::size_t k) {
  // Folded once up front, since each keyword is then searched for in the tags_folded text of every
  // memory that has tags.
  std::vector<std::string> folded;
  for (const auto& keyword : keywords) folded.push_back(like_fold(keyword));
  std::vector<const CachedMemory*> best;
  // keep_best needs room for at least one entry.
  if (k == 0) return {};
  for (const auto& memory : m.items) {
    // In SQL a NULL never satisfies LIKE, so these memories are left out whatever the keyword.
    if (memory.tags_null) continue;
    // One matching keyword is enough. Further matches do not raise the rank, which depends on
    // importance, time and id alone.
    const bool hit = std::any_of(folded.begin(), folded.end(), [&](const std::string& keyword) {
      return memory.tags_folded.find(keyword) != std::string::npos;
    });
    if (hit) keep_best(best, &memory, k, ranks_before_by_importance);
  }
  std::vector<MemoryItem> out;
  for (const auto* memory : best) out.push_back(memory->item);
  return out;
}

// The `k` most important memories whose ids are not in `taken`, ranked as the
// statement of the second round hands them out.
std::vector<MemoryItem> most_important_from_cache(const OcMemories& m, const std::vector<MemoryItem>& taken,
                                                  std::size_t k) {
  std::vector<const CachedMemory*> best;
  if (k == 0) return {};
  for (const auto& memory : m.items) {
    // A linear search per memory, over a list that recall_two_round keeps shorter than its limit.
    // With nothing taken, every memory is a candidate.
    const bool is_taken =
        std::any_of(taken.begin(), taken.end(), [&](const MemoryItem& t) { return t.id == memory.item.id; });
    if (!is_taken) keep_best(best, &memory, k, ranks_before_by_importance);
  }
  std::vector<MemoryItem> out;
  for (const auto* memory : best) out.push_back(memory->item);
  return out;
}

// SQLite reads a text only up to its first NUL when matching LIKE; such
// keywords are left to the statement.
bool cache_can_match(const std::vector<std::string>& keywords) {
  // A single such keyword sends the whole list to the statement.
  return std::none_of(keywords.begin(), keywords.end(),
                      [](const std::string& k) { return k.find('\0') != std::string::npos; });
}

// ---- the recall ---------------------------------------------------------------

std::optional<std::vector<MemoryItem>> vector_route(Runtime& runtime, const std::filesystem::path& db,
                                                    std::string_view oc_id, std::string_view query,
                                                    const RecallOptions& options) {
  // A caller may supply its own embedder; without one, embed_texts is used.
  QueryEmbedder embed = options.embed;
  if (!embed)
    embed = [](const std::filesystem::path& path, const std::vector<std::string>& texts) {
      return embed_texts(path, texts);
    };
  // The task owns copies of the embedder, the path and the query text, so it does not lean on this
  // call's references and views should it outlast the wait.
  auto answer = run_with_timeout(runtime, options.embed_timeout,
                                 [embed = std::move(embed), db, text = std::string(query)] {
                                   return embed(db, std::vector<std::string>{text});
                                 });
  if (!answer) {
    // duration_cast truncates, so a timeout of 2500 ms is logged as 2 seconds.
    log_info(kRecallTag, kVectorTimeoutLine,
             std::chrono::duration_cast<std::chrono::seconds>(options.embed_timeout).count());
    return std::nullopt;
  }
  // The answer has layers that must be opened in order: the outer one is missing when the wait ran
  // out, the inner one carries the embedder's error, and the list inside may still be empty.
  if (!*answer) {
    log_info(kRecallTag, kVectorEmbedFailedLine, answer->error());
    return std::nullopt;
  }
  if ((*answer)->empty()) {
    log_info(kRecallTag, kVectorEmbedEmptyLine);
    return std::nullopt;
  }
  // Only one text was sent, so the first vector is the query's.
  return recall_by_vector(db, oc_id, (*answer)->front());
}

}  // namespace

std::optional<std::vector<MemoryItem>> recall_by_vector(const std::filesystem::path& db, std::string_view oc_id,
                                                        const Embedding& query) {
  // unit_dot reads exactly kEmbeddingDim floats, so a query of another length cannot be compared
  // with the cached rows. It goes to the uncached path, where plain_cosine copes with any length,
  // and so does a query that normalise_embedding rejects.
  if (query.size() == kEmbeddingDim) {
    std::vector<float> unit(kEmbeddingDim);
    if (normalise_embedding(query, unit.data())) {
      std::vector<MemoryItem> out;
      // False means the cache could not serve the request. The list is then dropped and control
      // falls through to the uncached search.
      if (read_cached_memories(db, oc_id, [&](const OcMemories& m) { out = most_similar_cached(m, unit.data()); }))
        return out;
    }
  }
  return recall_by_vector_uncached(db, oc_id, query);
}

std::optional<std::vector<MemoryItem>> recall_by_vector_uncached(const std::filesystem::path& db,
                                                                 std::string_view oc_id, const Embedding& query) {
  auto rows = load_embedded_memories(db, oc_id);
  if (!rows) {
    log_info(kRecallTag, kVectorLoadFailedLine, rows.error());
    return std::nullopt;
  }
  std::vector<Similar> best;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    auto vector = blob_to_embedding(row.embedding);
    if (!vector) {
      // An undecodable vector costs only its own memory; the rest are still ranked.
      log_info(kRecallTag, kVectorDirtyRowLine, row.item.id, vector.error());
      continue;
    }
    keep_best(best, Similar{plain_cosine(query, *vector), row.item.id, i}, kRouteSize, more_similar);
  }
  std::vector<MemoryItem> out;
  for (const auto& s : best) out.push_back((*rows)[s.index].item);
  return out;
}

// Turns the text into one quoted FTS5 string, so words such as AND or signs such as * are searched
// for and not read as operators. Quotes inside are doubled: if fts_prep yields a"b, the result is
// "a""b". Blank text gives nullopt, since there is nothing to match.
std::optional<std::string> fts_match_query(std::string_view text) {
  if (trim_ws(text).empty()) return std::nullopt;
  std::string out = "\"";
  for (char c : fts_prep(text)) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::vector<MemoryItem>> recall_fts(const std::filesystem::path& db, std::string_view oc_id,
                                                  std::string_view query) {
  auto match = fts_match_query(query);
  if (!match) return std::nullopt;
  // Opened before the cache is tried, because both ways below run their MATCH statement on this
  // connection.
  auto conn = open_db(db);
  if (!conn) {
    log_info(kRecallTag, kFtsOpenFailedLine, conn.error());
    return std::nullopt;
  }
  std::optional<std::vector<MemoryItem>> out;
  // True says only that the callback ran. out may still be nullopt when the statement failed, and
  // that is returned as it stands, without a second attempt through fts_join.
  if (read_cached_memories(db, oc_id, [&](const OcMemories& m) { out = fts_from_index(*conn, *match, m); }))
    return out;
  return fts_join(*conn, *match, oc_id);
}

// Goes straight to the join, so its result does not depend on the state of the cache.
std::optional<std::vector<MemoryItem>> recall_fts_uncached(const std::filesystem::path& db, std::string_view oc_id,
                                                           std::string_view query) {
  auto match = fts_match_query(query);
  if (!match) return std::nullopt;
  auto conn = open_db(db);
  if (!conn) {
    log_info(kRecallTag, kFtsOpenFailedLine, conn.error());
    return std::nullopt;
  }
  return fts_join(*conn, *match, oc_id);
}

std::vector<MemoryItem> recall_by_tags(const std::filesystem::path& db, std::string_view oc_id,
                                       std::string_view query) {
  const std::vector<std::string> keywords = split_keywords(query);
  if (keywords.empty()) return {};
  std::vector<MemoryItem> out;
  if (cache_can_match(keywords) &&
      read_cached_memories(db, oc_id, [&](const OcMemories& m) { out = tags_from_cache(m, keywords, kRouteSize); }))
    return out;
  // A database error becomes an empty list here, so the caller cannot tell it from a search
  // without matches.
  return query_memories_by_tags(db, oc_id, keywords, kRouteSize).value_or(std::vector<MemoryItem>{});
}

std::vector<MemoryItem> recall_by_tags_uncached(const std::filesystem::path& db, std::string_view oc_id,
                                                std::string_view query) {
  return query_memories_by_tags(db, oc_id, split_keywords(query), kRouteSize).value_or(std::vector<MemoryItem>{});
}

std::vector<MemoryItem> recall_two_round(const std::filesystem::path& db, std::string_view oc_id,
                                         const std::vector<std::string>& keywords, std::size_t limit) {
  const auto wanted = static_cast<std::int64_t>(limit);
  std::vector<MemoryItem> first;
  std::vector<MemoryItem> second;
  // A limit SQLite would read as "no limit" is left to the statements.
  if (wanted >= 0 && cache_can_match(keywords) && read_cached_memories(db, oc_id, [&](const OcMemories& m) {
        // Both rounds run in one callback and so see the same set of memories. The second asks
        // only for what is missing: with a limit of 5 and 2 tag matches it looks for 3 more,
        // leaving out the ids already in first. Without keywords the first round is skipped and
        // importance alone decides.
        if (!keywords.empty()) first = tags_from_cache(m, keywords, limit);
        if (first.size() < limit) second = most_important_from_cache(m, first, limit - first.size());
      })) {
    log_info(kRecallTag, kRound1Line, first.size(), wanted);
    if (first.size() >= limit) return first;
    for (auto& item : second) first.push_back(std::move(item));
    log_info(kRecallTag, kRound2Line, first.size());
    return first;
  }
  return recall_memories_two_round(db, oc_id, keywords, wanted).value_or(std::vector<MemoryItem>{});
}

// Reciprocal rank fusion: a memory earns 1 / (kFusionConstant + p) for each list it is in, p
// counting from 0. With C for the constant, places 0 and 2 in two lists give 1/C + 1/(C + 2). Only
// places count, so cosines and bm25 values never have to share a scale.
std::vector<FusedMemory> fuse_rrf(const std::vector<const std::vector<MemoryItem>*>& lists) {
  std::vector<FusedMemory> fused;
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (const auto* list : lists) {
    for (std::size_t p = 0; p < list->size(); ++p) {
      const MemoryItem& item = (*list)[p];
      // fused.size() is the index a new entry is about to get, so the push_back must follow before
      // the next lookup. For an id seen before, try_emplace changes nothing and returns the
      // existing slot.
      auto [at, fresh] = slot.try_emplace(item.id, fused.size());
      if (fresh) fused.push_back({item, 0.0});
      fused[at->second].score += 1.0 / (kFusionConstant + static_cast<double>(p));
    }
  }
  // Each id occurs once in fused, so breaking ties by id gives the same order on every run, for
  // the same lists.
  std::sort(fused.begin(), fused.end(), [](const FusedMemory& a, const FusedMemory& b) {
    return a.score != b.score ? a.score > b.score : a.item.id < b.item.id;
  });
  return fused;
}

std::vector<MemoryItem> finish_fused_recall(const std::vector<FusedMemory>& fused, std::size_t limit) {
  struct Keyed {
    float key;
    // Points into fused, so sorting moves small records and only the memories that make the cut
    // are copied.
    const MemoryItem* item;
  };
  std::vector<Keyed> keyed;
  for (const auto& f : fused)
    keyed.push_back({static_cast<float>(f.score) + kImportanceBonus * static_cast<float>(f.item.importance_score),
                     &f.item});
  // Keys are floats, so two scores that differed as doubles can become equal here; the smaller id
  // then goes first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.key > b.key) return true;
    if (a.key < b.key) return false;
    return a.item->id < b.item->id;  // equal, or not comparable
  });
  std::vector<MemoryItem> out;
  for (std::size_t i = 0; i < keyed.size() && i < limit; ++i) out.push_back(*keyed[i].item);
  return out;
}

std::vector<MemoryItem> recall_three_routes(Runtime& runtime, const std::filesystem::path& db,
                                            std::string_view oc_id, std::string_view query, std::size_t limit,
                                            const RecallOptions& options) {
  std::optional<std::vector<MemoryItem>> by_vector;
  // A blank query is never embedded. recall_fts returns nullopt for it as well, so such a call
  // ends up in recall_two_round.
  if (!trim_ws(query).empty()) by_vector = vector_route(runtime, db, oc_id, query, options);
  std::optional<std::vector<MemoryItem>> by_text = recall_fts(db, oc_id, query);
  std::vector<MemoryItem> by_tags = recall_by_tags(db, oc_id, query);

  std::vector<MemoryItem> result;
  // Tests whether the routes answered, not whether they found something. If either returned a
  // list, even an empty one, fusion goes ahead and the tag matches still count. Otherwise
  // recall_two_round does its own tag search, bounded by limit instead of kRouteSize.
  if (!by_vector && !by_text) {
    result = recall_two_round(db, oc_id, split_keywords(query), limit);
  } else {
    // Holds pointers to the local lists, which stay alive and unchanged until the fusion is done.
    std::vector<const std::vector<MemoryItem>*> lists;
    if (by_vector) lists.push_back(&*by_vector);
    if (by_text) lists.push_back(&*by_text);
    lists.push_back(&by_tags);
    result = finish_fused_recall(fuse_rrf(lists), limit);
  }
  // A route that gave no answer and one that found nothing both show as 0 here. The line comes
  // before the last fallback, so its final count leaves out what that adds.
  log_info(kRecallTag, kRecallSummaryLine, by_vector ? by_vector->size() : 0, by_text ? by_text->size() : 0,
           by_tags.size(), result.size());
  // With no keywords this yields the OC's most important memories, so a query that matches nothing
  // still brings some back if the OC has any and limit is not 0.
  if (result.empty()) result = recall_two_round(db, oc_id, {}, limit);
  return result;
}

}  // namespace mirelo
