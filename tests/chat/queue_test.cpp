/*
 * Checks the life of a message batch in the database: pending, settling once claimed, then settled
 * or fallback settled, with failures and expired leases leading back to pending. Tests put batches
 * in by enqueueing or directly through the fixture, call the queue functions in turn and read the
 * rows back. Finalising needs a settling batch, so a claim comes first unless the row is inserted
 * in that state. Two clocks matter: SQL's datetime('now') follows real time, while ScopedClock
 * sets the program's, which decides whether a batch is due and whether its lease is over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "chat_fixture.h"
#include "db/oc_registry.h"
#include "db/queue.h"
#include "support/time_env.h"

namespace mirelo::test {
namespace {

using namespace std::chrono_literals;

// The helpers unwrap the nested results of the queue functions into plain values. They record a
// mismatch as a test failure and return a stand-by value, because the ASSERT macros cannot be used
// in functions that return something.
class Queue : public ChatDb {
 protected:
  // The OC "a" is registered: a batch's reply is written only for an OC that exists.
  Queue() { add_oc("a", "A", "2026-01-01 00:00:00"); }

  // A failed read and a missing row both fail the test and give a default QueueItem, so a caller's
  // later comparisons run on without dereferencing nothing.
  QueueItem item(int64_t id) const {
    auto q = get_queue_item(db(), id);
    EXPECT_TRUE(q && *q) << id;
    return q && *q ? **q : QueueItem{};
  }
  // Gives -1 when the message joined a batch instead, as joined() does in the opposite case, so a
  // wrong outcome also shows up in the id comparisons.
  int64_t created(const EnqueueOutcome& o) const {
    auto* c = std::get_if<EnqueueCreated>(&o);
    EXPECT_TRUE(c) << "joined, expected created";
    return c ? c->id : -1;
  }
  int64_t joined(const EnqueueOutcome& o) const {
    auto* j = std::get_if<EnqueueJoined>(&o);
    EXPECT_TRUE(j) << "created, expected joined";
    return j ? j->batch.id : -1;
  }
  // SQL's clock is the real one: due times relative to it.
  std::string sql_now(std::string_view modifier = "+0 seconds") const {
    // The modifier must be one SQLite understands: datetime() gives NULL for others, and there
    // would be no text to dereference.
    return *text(fmt::format("SELECT datetime('now', '{}')", modifier));
  }
  // An empty result means that the call closed no batch. An error also comes back empty but fails
  // the test here, so tests that expect an error call finalize_queue_item directly.
  std::optional<FinalizeOutcome> finalize(int64_t id, const std::vector<ReplyItem>& replies,
                                          SettleStatus status = SettleStatus::kSettled) const {
    auto r = finalize_queue_item(db(), id, "a", "coding", replies, status);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
};

TEST_F(Queue, MessagesOfOneBatchJoinItAndTheFirstOneRegistersTheFirstContact) {
  auto first = enqueue_user_message(db(), "a", "一", "2026-01-01 00:00:00", "coding");
  ASSERT_TRUE(first) << first.error();
  int64_t id = created(*first);
  // The first message writes both keys of the first contact: the stage starts at 0 and the meeting
  // time is set.
  EXPECT_EQ(meta_of("a:onboarding_stage"), "0");
  EXPECT_TRUE(meta_of("a:first_met_at").has_value());

  // Both the due time and the scene differ from the first message's, so the checks below can tell
  // which message the batch took them from: the one that opened it.
  auto second = enqueue_user_message(db(), "a", "二", "2030-01-01 00:00:00", "gaming:genshin");
  ASSERT_TRUE(second);
  EXPECT_EQ(joined(*second), id);
  QueueItem q = item(id);
  EXPECT_EQ(q.user_id, "a");
  EXPECT_EQ(q.scheduled_at, "2026-01-01 00:00:00");  // a joining message's due time is dropped
  EXPECT_EQ(q.status, "pending");
  EXPECT_EQ(q.scene_tag, "coding");
  EXPECT_EQ(q.attempts, 0);
  EXPECT_EQ(q.cutoff_message_id, 0);
  EXPECT_EQ(q.settling_at, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_queue"), 1);
  // Joining merges the schedule, not the texts: each message keeps its own history row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE role = 'user'"), 2);

  // A settling batch takes new messages too; another OC gets its own batch.
  sql(fmt::format("UPDATE message_queue SET status = 'settling' WHERE id = {}", id));
  // The due time "x" is no time at all, yet both calls succeed: enqueueing does not parse it,
  // whether the batch is joined or new.
  EXPECT_EQ(joined(*enqueue_user_message(db(), "a", "三", "x", "")), id);
  EXPECT_NE(created(*enqueue_user_message(db(), "b", "四", "x", "")), id);
}

TEST_F(Queue, FailedEnqueueStoresNothing) {
  // The trigger fails the batch insert alone. The message row and the first-contact keys must
  // vanish with it, which holds only if they share one transaction with the batch, and the
  // trigger's text must come back unchanged as the error.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON message_queue BEGIN SELECT RAISE(ABORT, 'no batch'); END");
  auto r = enqueue_user_message(db(), "a", "lost", "2026-01-01 00:00:00", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no batch");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
  EXPECT_FALSE(meta_of("a:first_met_at").has_value());
}

TEST_F(Queue, RescheduleKeepsWithinTheCapOfTheOpeningTime) {
  int64_t id = add_batch("a", "pending", "datetime('now', '+1 hour')");
  // Backdating the opening puts the cap in the past. Opened at 12:00:00 with a cap of 15 seconds,
  // the batch may wait until 12:00:15; now is 12:00:20 and the request is 12:00:22, so 12:00:15 is
  // stored.
  sql(fmt::format("UPDATE message_queue SET created_at = datetime('now', '-20 seconds') WHERE id = {}", id));
  // Read back rather than computed again, since the real clock may have moved to the next second
  // after the UPDATE.
  const std::string opened = *text("SELECT created_at FROM message_queue");
  auto moved = reschedule_queue_item(db(), id, sql_now("+2 seconds"), 15);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, *text(fmt::format("SELECT datetime('{}', '+15 seconds')", opened)));
  EXPECT_TRUE(*claim_queue_item(db(), id));  // already past: due at once

  // Earlier is fine; a settling batch is not moved.
  int64_t other = add_batch("b", "pending", "'2030-01-01 00:00:00'");
  EXPECT_EQ(*reschedule_queue_item(db(), other, "2026-05-05 05:05:05", 15), "2026-05-05 05:05:05");
  // The claim above made this batch settling. Refusing to move it is a successful call with an
  // empty value, not an error.
  EXPECT_EQ(*reschedule_queue_item(db(), id, "2020-01-01 00:00:00", 15), std::nullopt);
  EXPECT_EQ(item(id).status, "settling");
}

TEST_F(Queue, ClaimsAreDueOnlyAndThreeModelAttemptsThenTheFallback) {
  int64_t later = add_batch("a", "pending", "datetime('now', '+1 minute')");
  EXPECT_FALSE(*claim_queue_item(db(), later));
  EXPECT_FALSE(*claim_queue_item_for_fallback(db(), later));
  // An unknown id is answered like a batch that is not due: false, without an error.
  EXPECT_FALSE(*claim_queue_item(db(), 999));
  {
    // Due by the program's clock, the one the batch timers wait by.
    ScopedClock clock(*parse_utc(item(later).scheduled_at, kDateTimeFmt));
    // The clock stands exactly on the due second, so a batch is due from that second on, not after
    // it. SQL's own clock is still a minute behind, which shows that it is not the one compared.
    EXPECT_TRUE(*claim_queue_item(db(), later));
  }

  int64_t id = add_batch("b", "pending", "datetime('now')");
  int64_t newest = add_row("b", "user", "hi");
  // Each round walks one model attempt: the fallback is refused while attempts are below three,
  // the claim raises the count, a second claim finds the batch already settling, and the requeue
  // makes it pending again. After the third round the roles swap and only the fallback claim
  // succeeds.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_FALSE(*claim_queue_item_for_fallback(db(), id)) << attempt;
    ASSERT_TRUE(*claim_queue_item(db(), id)) << attempt;
    EXPECT_FALSE(*claim_queue_item(db(), id)) << "claimed twice";
    QueueItem q = item(id);
    EXPECT_EQ(q.status, "settling");
    EXPECT_EQ(q.attempts, attempt);
    // A claim sets the cutoff to the newest chat row of any role, which marks what this attempt
    // gets to answer.
    EXPECT_EQ(q.cutoff_message_id, newest);
    EXPECT_TRUE(q.settling_at.has_value());
    ASSERT_TRUE(*requeue_after_failure(db(), id));
    // Requeueing works on a settling batch only, so the repeated call changes nothing and returns
    // false.
    EXPECT_FALSE(*requeue_after_failure(db(), id));
    // The requeue puts the due time ten minutes ahead. strftime gives text, and the subtraction
    // turns both sides into numbers of seconds.
    int64_t ahead = count(fmt::format(
        "SELECT strftime('%s', scheduled_at) - strftime('%s', 'now') FROM message_queue WHERE id = {}", id));
    EXPECT_TRUE(ahead <= 600 && ahead >= 590) << ahead;  // a slow machine may take a while in between
    // Pulls the due time back so that the next round can claim without waiting ten minutes.
    sql(fmt::format("UPDATE message_queue SET scheduled_at = datetime('now') WHERE id = {}", id));
    // The next claim has to raise its cutoff to this row, so a cutoff kept from the first claim
    // would fail the check.
    newest = add_row("b", "assistant", "a later writer");
  }
  EXPECT_FALSE(*claim_queue_item(db(), id));
  ASSERT_TRUE(*claim_queue_item_for_fallback(db(), id));
  QueueItem q = item(id);
  // The fallback claim does not count as an attempt, but it does renew the cutoff.
  EXPECT_EQ(q.attempts, 3);
  EXPECT_EQ(q.cutoff_message_id, newest);
  // A re-claim deletes no chat row: what others wrote above an old cutoff stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE content = 'a later writer'"), 3);
}

TEST_F(Queue, FinalisationWritesRepliesClosesTheBatchAndStampsTheExchange) {
  ScopedClock clock(*parse_utc("2026-04-01 08:00:00", kDateTimeFmt));
  // The fixture puts the due time into its statement as SQL, so a fixed time brings its own quotes
  // while datetime(...) is evaluated.
  int64_t id = add_batch("a", "pending", "'2026-04-01 08:00:00'");
  add_row("a", "user", "在吗", "'2026-04-01 07:59:00'");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  const std::string due = item(id).scheduled_at;
  auto out = finalize(id, {{"text", "在", false}, {"image", "[图片]", false}});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->inserted_ids.size(), 2u);
  EXPECT_FALSE(out->follow_up);
  EXPECT_EQ(item(id).status, "settled");
  // Joins both columns into one text per row. The first reply takes the due time itself and each
  // further one a second more, 08:00:00 and 08:00:01, so ordering by time keeps the order of the
  // replies. The image starts as pending, the text as none.
  EXPECT_EQ(query_column(db(), fmt::format("SELECT timestamp || ' ' || image_status FROM chat_history WHERE id >= {} "
                                           "ORDER BY id",
                                           out->inserted_ids[0])),
            (std::vector<std::string>{due + " none",
                                      *text(fmt::format("SELECT datetime('{}', '+1 second')", due)) + " pending"}));
  EXPECT_EQ(meta_of("a:last_real_interaction_at"), "2026-04-01 08:00:00");
  EXPECT_FALSE(*get_open_queue_item(db(), "a"));

  // Settled is final: a second finalisation writes nothing.
  EXPECT_FALSE(finalize(id, {{"text", "again", false}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history WHERE content = 'again'"), 0);
}

TEST_F(Queue, RepliesAreDatedAfterTheNewestRow) {
  int64_t id = add_batch("a", "pending", "datetime('now')");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  // Added after the claim and dated far ahead. Replies dated by the due time would sort before it,
  // so they must continue from its time: one second after it, then two.
  add_row("a", "assistant", "a delivery dated ahead", "'2099-01-01 00:00:00'");
  // The fallback mark belongs to each reply and not to the batch: r1 keeps 0 although the batch
  // ends as fallback settled.
  auto out = finalize(id, {{"text", "r1", false}, {"text", "r2", true}}, SettleStatus::kFallbackSettled);
  ASSERT_TRUE(out);
  EXPECT_EQ(query_column(db(), "SELECT timestamp || ' ' || used_fallback FROM chat_history WHERE content LIKE 'r%' "
                               "ORDER BY id"),
            (std::vector<std::string>{"2099-01-01 00:00:01 0", "2099-01-01 00:00:02 1"}));
  EXPECT_EQ(item(id).status, "fallback_settled");
}

TEST_F(Queue, UnreadableDueTimeDatesTheRepliesNow) {
  ScopedClock clock(*parse_utc("2026-04-01 08:00:00", kDateTimeFmt));
  // Inserted as settling, so no claim has to judge the unreadable due time. The newest row's time
  // cannot be read either, which leaves the program's clock to date the reply.
  int64_t id = add_batch("a", "settling", "'soon'");
  add_row("a", "user", "x", "'also not a time'");
  ASSERT_TRUE(finalize(id, {{"text", "r", false}}));
  EXPECT_EQ(text("SELECT timestamp FROM chat_history WHERE content = 'r'"), "2026-04-01 08:00:00");
}

TEST_F(Queue, MessageDuringSettlingGetsAFollowUpBatchAMinuteLater) {
  ScopedClock clock(*parse_utc("2026-04-01 08:00:00", kDateTimeFmt));
  int64_t id = created(*enqueue_user_message(db(), "a", "一", "2026-04-01 08:00:00", "coding"));
  ASSERT_TRUE(*claim_queue_item(db(), id));
  // This message joins after the claim fixed the cutoff, so its row lies above it and the running
  // reply does not cover it. That is what makes finalising open a follow-up batch.
  EXPECT_EQ(joined(*enqueue_user_message(db(), "a", "二", "2026-04-01 08:00:00", "browsing:video")), id);
  auto out = finalize(id, {{"text", "回", false}});
  ASSERT_TRUE(out && out->follow_up);
  // Counted from the program's clock, which stands at 08:00:00.
  EXPECT_EQ(out->follow_up->due_utc, *parse_utc("2026-04-01 08:01:00", kDateTimeFmt));
  QueueItem next = item(out->follow_up->id);
  EXPECT_EQ(next.status, "pending");
  EXPECT_EQ(next.scheduled_at, "2026-04-01 08:01:00");
  // The scene of the late message, browsing:video, is not carried over.
  EXPECT_EQ(next.scene_tag, "coding");
  EXPECT_EQ(next.cutoff_message_id, 0);
  EXPECT_EQ(get_open_queue_item(db(), "a")->value().id, next.id);
}

TEST_F(Queue, FinalisationAfterAReclaimWritesNothing) {
  int64_t id = add_batch("a", "pending", "datetime('now')");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  EXPECT_TRUE(recover_stale_settling(db())->empty());  // a fresh lease is kept
  // Backdates the claim past the ten-minute lease instead of waiting. The table holds one batch,
  // so no WHERE is needed.
  sql("UPDATE message_queue SET settling_at = datetime('now', '-11 minutes')");
  auto reclaimed = recover_stale_settling(db());
  ASSERT_TRUE(reclaimed && reclaimed->size() == 1u);
  EXPECT_EQ(reclaimed->front().id, id);
  // The returned items show the state after the reclaim, so a caller can schedule them without
  // reading them again.
  EXPECT_EQ(reclaimed->front().status, "pending");
  EXPECT_EQ(reclaimed->front().settling_at, std::nullopt);
  QueueItem q = item(id);
  EXPECT_EQ(q.status, "pending");
  EXPECT_EQ(q.settling_at, std::nullopt);
  // Stands for the first worker finishing late. The batch is pending again, so its reply is
  // dropped without an error and the interaction is not stamped either; the next claim answers
  // instead.
  EXPECT_FALSE(finalize(id, {{"text", "slow reply", false}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
  EXPECT_EQ(meta_of("a:last_real_interaction_at"), std::nullopt);
  EXPECT_EQ(item(id).status, "pending");
}

// The OC may be deleted while the model answers her batch: nothing of the reply
// is written, whatever is left of the batch.
TEST_F(Queue, FinalisationForAnOcNoLongerRegisteredWritesNothing) {
  int64_t id = add_batch("a", "pending", "datetime('now')");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  sql("DELETE FROM oc_registry WHERE oc_id = 'a'");
  // Called directly because this case must return an error, which the finalize helper would report
  // as a failure.
  auto r = finalize_queue_item(db(), id, "a", "", std::vector<ReplyItem>{{"text", "r", false}}, SettleStatus::kSettled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kOcGoneError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
  EXPECT_EQ(meta_of("a:last_real_interaction_at"), std::nullopt);
  // The refusal changes the batch as little as the history: it stays as the claim left it.
  EXPECT_EQ(item(id).status, "settling");
}

TEST_F(Queue, FailedFinalisationLeavesTheBatchSettlingAndNoRows) {
  int64_t id = add_batch("a", "pending", "datetime('now')");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  // Created after the claim so that only finalising meets it. The write to app_meta fails, and the
  // reply rows and the new status must be rolled back with it; the batch stays settling and can
  // still be reclaimed when its lease ends.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON app_meta BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto r = finalize_queue_item(db(), id, "a", "", std::vector<ReplyItem>{{"text", "r", false}}, SettleStatus::kSettled);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk says no");
  EXPECT_EQ(item(id).status, "settling");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), 0);
}

TEST_F(Queue, ReadsOfOpenAndPendingBatches) {
  int64_t settled = add_batch("a", "settled");
  int64_t settling = add_batch("a", "settling");
  int64_t pending_b = add_batch("b", "pending");
  int64_t pending_c = add_batch("c", "pending");
  // Open means pending or settling, so the settling batch is found and the older settled one is
  // passed over. The pending read right below leaves the settling batch out too.
  EXPECT_EQ(get_open_queue_item(db(), "a")->value().id, settling);
  EXPECT_FALSE(*get_pending_queue_item(db(), "a"));
  EXPECT_EQ(get_pending_queue_item(db(), "b")->value().id, pending_b);
  EXPECT_FALSE(*get_queue_item(db(), 999));
  EXPECT_EQ(item(settled).status, "settled");
  auto pending = list_pending_queue_items(db());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 2u);
  // The batches come back in the order they were added, without those of "a".
  EXPECT_EQ((*pending)[0].id, pending_b);
  EXPECT_EQ((*pending)[1].id, pending_c);
}

TEST_F(Queue, BatchCountsItsUserMessagesFromItsOpeningSecondToItsCutoff) {
  // Two limits meet here: the opening second, included, as the lower one and the cutoff id,
  // included, as the upper one. Of the five rows the first is too early, the third is not the
  // user's and the fifth lies above the cutoff, which leaves two.
  int64_t id = add_batch("a", "pending");
  sql(fmt::format("UPDATE message_queue SET created_at = '2026-01-01 10:00:00' WHERE id = {}", id));
  add_row("a", "user", "a second early", "'2026-01-01 09:59:59'");
  add_row("a", "user", "same second", "'2026-01-01 10:00:00'");
  add_row("a", "assistant", "assistant row", "'2026-01-01 10:00:01'");
  int64_t last = add_row("a", "user", "later", "'2026-01-01 10:00:02'");
  add_row("a", "user", "after the cutoff", "'2026-01-01 10:00:03'");
  EXPECT_EQ(*count_batch_user_messages(db(), id), 0);  // cutoff 0 before the first claim
  sql(fmt::format("UPDATE message_queue SET cutoff_message_id = {} WHERE id = {}", last, id));
  EXPECT_EQ(*count_batch_user_messages(db(), id), 2);
  // An unknown batch counts as zero messages, not as an error.
  EXPECT_EQ(*count_batch_user_messages(db(), 999), 0);
}

// The lease is ten minutes on the program's clock, measured in whole seconds of
// the claim's text.
TEST_F(Queue, LeaseEndsTenMinutesAfterTheClaimByTheProgramsClock) {
  const int64_t id = add_batch("a", "pending");
  ASSERT_TRUE(*claim_queue_item(db(), id));
  // Taken from the stored text, which has no fractions of a second, so the limits below fall
  // exactly on whole seconds.
  const TimePoint claimed = *parse_utc(*item(id).settling_at, kDateTimeFmt);
  ScopedClock clock(claimed + 10min);
  // At exactly ten minutes the lease still holds; it takes one second more to lose it.
  EXPECT_TRUE(recover_stale_settling(db())->empty());
  EXPECT_EQ(item(id).status, "settling");
  clock.set(claimed + 10min + 1s);
  auto reclaimed = recover_stale_settling(db());
  ASSERT_TRUE(reclaimed && reclaimed->size() == 1u);
  EXPECT_EQ(reclaimed->front().id, id);
  EXPECT_EQ(item(id).status, "pending");
}

TEST_F(Queue, StartReclaimsEveryClaimWhateverItsAgeAndKeepsItsAttempts) {
  const int64_t young = add_batch("a", "settling", "datetime('now', '-1 minute')", 3);
  const int64_t fresh = add_batch("b", "settling", "datetime('now')", 1);
  // The fixture's time argument is the due time, so the time of the claim has to be set
  // separately. Both claims are far younger than the lease and recover_stale_settling would leave
  // them alone.
  sql(fmt::format("UPDATE message_queue SET settling_at = datetime('now', '-1 minute') WHERE id = {}", young));
  sql(fmt::format("UPDATE message_queue SET settling_at = datetime('now') WHERE id = {}", fresh));
  const int64_t waiting = add_batch("c", "pending");
  const int64_t done = add_batch("d", "settled");
  EXPECT_EQ(*recover_all_settling(db()), 2);
  EXPECT_EQ(item(young).status, "pending");
  // Keeping the count matters: with three attempts used, this batch goes on to the fallback
  // instead of getting three new model attempts.
  EXPECT_EQ(item(young).attempts, 3);
  EXPECT_EQ(item(young).settling_at, std::nullopt);
  EXPECT_EQ(item(fresh).status, "pending");
  EXPECT_EQ(item(fresh).attempts, 1);
  EXPECT_EQ(item(waiting).status, "pending");
  EXPECT_EQ(item(done).status, "settled");
  // A second run finds nothing settling, so repeating it is harmless.
  EXPECT_EQ(*recover_all_settling(db()), 0);
}

}  // namespace
}  // namespace mirelo::test
