// Reply shaping, the memory block, the bond-stage rule, the local replies and
// the event-graph reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_fixture.h"
#include "commands/chat/fallback.h"
#include "commands/chat/memory_block.h"
#include "commands/chat/reply_core.h"
#include "commands/chat/shaping.h"
#include "commands/queue/settle.h"
#include "db/event_graph.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/chat/reply_texts.inc"
#include "commands/chat/shaping_texts.inc"
#include "commands/chat/texts.inc"

// Repeats c n times. The default is one CJK character, which takes three bytes in UTF-8, so the
// tests that use it measure length in characters: chars(14) is 14 characters but 42 bytes.
std::string chars(size_t n, std::string_view c = "字") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += c;
  return s;
}

// The rows sit on both sides of each limit: 14 and 15 characters, then 50 and 51. They also show
// that characters are counted and not bytes, since 14 characters are 42 bytes and would otherwise
// fall in the 15 to 50 band. Above 50 there is no hint at all, so the 0 tokens of the last row are
// not compared.
TEST(ReplyShaping, LightHintByMessageLength) {
  struct Case {
    size_t length;
    std::optional<std::string_view> hint;
    uint32_t tokens;
  };
  const Case cases[] = {{0, kHintCasual, 200},  {14, kHintCasual, 200}, {15, kHintLight, 400},
                        {50, kHintLight, 400},  {51, std::nullopt, 0}};
  for (const Case& c : cases) {
    auto hint = light_reply_hint(chars(c.length));
    // Equal presence on both sides has to be established first, because the branch below
    // dereferences c.hint after testing only the returned value.
    ASSERT_EQ(hint.has_value(), c.hint.has_value()) << c.length;
    if (hint) {
      EXPECT_EQ(hint->hint, *c.hint) << c.length;
      EXPECT_EQ(hint->max_tokens, c.tokens) << c.length;
    }
  }
}

// Only a cut-off reply is shortened, and only if enough of it survives: an end at character 7 of
// 13 is used, while one at 2 of 18 is ignored and the whole text stays. The shortened flag does
// not mean that text was lost. A cut-off reply that already finishes on "！" keeps all its
// characters and still sets the flag.
TEST(ReplyShaping, CutOffRepliesGoBackToTheirLastSentenceEnd) {
  struct Case {
    std::string reply;
    bool cut_off;
    std::string kept;
    bool shortened;
  };
  const std::string seven = chars(6) + "。";  // the only sentence end is the 7th of 13
  const Case cases[] = {
      {seven + chars(6), true, seven, true},
      {seven + chars(6), false, seven + chars(6), false},
      {"好" + std::string("。") + chars(16), true, "好" + std::string("。") + chars(16), false},  // 2/18
      {chars(10), true, chars(10), false},                                               // no end at all
      {chars(4) + "！", true, chars(4) + "！", true},  // ends whole: still asks to go on
      {chars(4) + "!" + chars(1), true, chars(4) + "!" + chars(1), false},  // ASCII "!" is no end
      {"", true, "", false},
  };
  for (const Case& c : cases) {
    SentenceCut cut = split_sentences(c.reply, c.cut_off);
    EXPECT_EQ(cut.kept, c.kept) << c.reply;
    EXPECT_EQ(cut.shortened, c.shortened) << c.reply;
  }
}

// Blank pieces are dropped before the cap applies, so they use up none of the four places. Pieces
// beyond the fourth are not lost but joined to it with a space: five pieces give "一", "二", "三" and
// "四 五".
TEST(ReplyShaping, SegmentsAreCleanedAndCappedAtFour) {
  using V = std::vector<std::string>;
  const std::string stage = std::string(kStageDialogueOpen) + "阿林和你" + std::string(kStageDialogueClose);
  // The same tag with a digit and with a number word. Only the digit form is recognised and
  // removed; the other stays in the reply as ordinary text.
  const std::string later = std::string(kStageLaterOpen) + "3" + std::string(kStageLaterClose);
  const std::string later_words = std::string(kStageLaterOpen) + "三" + std::string(kStageLaterClose);
  struct Case {
    std::string reply;
    V segments;
  };
  // The last two rows cover date marks and line clean-up. A leading bracket goes only if it is a
  // date, with or without a time; "[14:30]" alone and "[备注 3月]" remain. A line holding nothing but
  // a date disappears, as does a blank line, while the indentation of a later line is kept.
  const Case cases[] = {
      {"一|||二|||三|||四|||五", V{"一", "二", "三", "四 五"}},
      {"第一句|||  ||第二句|| |||", V{"第一句", "第二句"}},
      {"|||a||||||b|||", V{"a", "b"}},
      {"  |  |||  ", V{}},
      {"", V{}},
      // Only a stage direction: cleaned away piece by piece, then taken whole.
      {stage, V{stage}},
      {"嗯|||" + stage, V{"嗯"}},
      {later + "|||醒了", V{"醒了"}},
      {later_words + "|||醒了", V{later_words, "醒了"}},
      {"[3月5日 14:30] 在呢\n[备注 3月] 留着\n[14:30] 也留着\n[12月1日]", V{"在呢\n[备注 3月] 留着\n[14:30] 也留着"}},
      {"  [3月5日] 好\n\n  缩进留着  ", V{"好\n  缩进留着"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_reply_segments(c.reply), c.segments) << c.reply;
}

// A segment is a picture only when, after outer blanks are trimmed, the marker opens it and "]"
// closes it. The prompt is trimmed too, and a blank one does not count. The last row matters for
// stored rows: kImageRowContent is the content given to a picture row, and it must not be read as
// a marker again.
TEST(ReplyShaping, PictureMarkers) {
  const std::string ascii(kImageMarkerAscii), full(kImageMarkerFull);
  struct Case {
    std::string segment;
    std::optional<std::string> prompt;
  };
  const Case cases[] = {
      {ascii + " 海边 ]", "海边"},
      {"  " + full + "夕阳]  ", "夕阳"},
      {ascii + "  ]", std::nullopt},
      {ascii + "海边", std::nullopt},
      {"看" + ascii + "海边]", std::nullopt},
      {std::string(kImageRowContent), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_image_marker(c.segment), c.prompt) << c.segment;
}

// The line is due when a positive multiple of 20 lies among the messages just added, not only when
// the counter stands on one. Counter 41 with 3 new messages covers 39, 40 and 41, so it is due; 42
// with 2 covers 41 and 42, so it is not.
TEST(ReplyShaping, BondStageLineOnEveryTwentiethMessage) {
  struct Case {
    std::string counter;
    int64_t new_messages;
    bool due;
  };
  // The counter arrives as text. A leading plus sign is accepted, but a trailing blank, a word or
  // an empty string makes it unusable, and then the line is not due.
  const Case cases[] = {{"40", 1, true},  {"41", 1, false}, {"41", 3, true},  {"42", 2, false},
                        {"", 1, false},   {"+20", 1, true}, {"x", 1, false},  {"20 ", 1, false},
                        {"20", 0, false}, {"0", 1, false},  {"-20", 1, false}, {"20", -1, false}};
  for (const Case& c : cases) EXPECT_EQ(bond_stage_line_due(c.counter, c.new_messages), c.due) << c.counter;
}

// A reply made only of separators and blanks is empty once trimmed, so it is refused like an
// unwanted phrase.
TEST(ReplyShaping, ScreenTrimsSeparatorsAndRefusesAiPhrases) {
  EXPECT_TRUE(reply_passes_screen("好呀"));
  EXPECT_FALSE(reply_passes_screen(" ||| | "));
  EXPECT_FALSE(reply_passes_screen("AS AN AI, I think"));
  EXPECT_TRUE(reply_passes_screen(std::string(kCareTag)));
}

// Adds nothing to ChatDb; it gives the tests below that need a database a suite name of their own.
class ChatRoadDb : public ChatDb {};

// Seven memories go in and the first five come out, in the order given. A content of 60 characters
// is shown whole, and one of 61 is cut to 60 plus the ellipsis.
TEST_F(ChatRoadDb, MemoryBlockShowsFiveCutLinesWithTheirAge) {
  std::vector<MemoryItem> memories;
  for (int i = 0; i < 7; ++i) memories.push_back(MemoryItem{i, "记忆" + std::to_string(i), "", 5, "", {}, {}});
  memories[0].memory_content = chars(60);
  memories[1].memory_content = chars(61);
  // The group form of a line needs both a group id and a speaker. Memory 2 has an empty speaker
  // and so falls back to the plain line, while memory 3 has both.
  memories[2].source_group_id = "g1";
  memories[2].source_speaker = "";
  memories[3].source_group_id = "g1";
  memories[3].source_speaker = "小满";
  const std::string block = memory_prompt_block(db(), memories);
  // Lines are separated by newlines with none after the last, so the comparison also catches a
  // trailing one.
  const std::string expected = std::string(kMemoryBlockHeader) + "\n" +
                               fmt::format(fmt::runtime(kMemoryLine), chars(60)) + "\n" +
                               fmt::format(fmt::runtime(kMemoryLine), chars(60) + std::string(kEllipsis)) + "\n" +
                               fmt::format(fmt::runtime(kMemoryLine), "记忆2") + "\n" +
                               fmt::format(fmt::runtime(kMemoryLine),
                                           fmt::format(fmt::runtime(kMemoryGroupLine), "g1", "小满", "记忆3")) +
                               "\n" + fmt::format(fmt::runtime(kMemoryLine), "记忆4");
  EXPECT_EQ(block, expected);
}

// The order of choice is crisis text, then a quip that passes the screen, then the word for the
// mood. A quip that fails the screen counts as no quip.
TEST_F(ChatRoadDb, LocalReplyIsCrisisTextThenUsableQuipThenMoodWord) {
  // No emotion row and no quips: neutral, and its word.
  EXPECT_EQ(current_quip_mood(db(), "a"), "neutral");
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "neutral", false), kMoodNeutral);
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "sad", false), kMoodSad);
  // The pool holds this single row throughout and the later steps rewrite it in place, so the
  // choice of quip cannot vary between calls.
  sql("INSERT INTO quip_pool (user_id, scene_tag, mood, content) VALUES ('a', 'coding', 'neutral', ' || | ')");
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "neutral", false), kMoodNeutral);
  sql("UPDATE quip_pool SET content = 'AS AN AI, I think'");
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "neutral", false), kMoodNeutral);
  // Trimming serves the screen only: the quip is returned with the blanks it was stored with.
  sql("UPDATE quip_pool SET content = '  写完这段就休息 '");
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "neutral", false), "  写完这段就休息 ");
  EXPECT_EQ(compose_fallback_text(db(), "a", "coding", "neutral", true), kCrisisReply);

  // The queue's form stores nothing and logs each time.
  LogCapture log;
  const int64_t rows = count("SELECT COUNT(*) FROM chat_history");
  for (int i = 0; i < 2; ++i) {
    BatchReply reply = local_fallback_reply(db(), "a", "coding", kExhaustedReason, "", false);
    ASSERT_EQ(reply.rows.size(), 1u);
    EXPECT_EQ(reply.rows[0].item.content, "  写完这段就休息 ");
    EXPECT_TRUE(reply.rows[0].item.used_fallback);
    EXPECT_EQ(reply.reply_text, "  写完这段就休息 ");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_history"), rows);
  size_t lines = 0;
  // Adds one for each error line with exactly this text. Two calls must leave two lines, so a
  // repeated reason is not suppressed.
  for (const auto& l : log.lines())
    lines += l.is_error && l.text == fmt::format(fmt::runtime(kSettleFallbackLine), kExhaustedReason);
  EXPECT_EQ(lines, 2u);
}

// Four segments become three rows, because the second picture is dropped and its prompt goes to
// the log. A picture row keeps its prompt in image_prompt and adds nothing to reply_text, which
// joins the text rows with a newline.
TEST_F(ChatRoadDb, BatchRowsKeepOnePictureAndLogTheRest) {
  LogCapture log;
  const std::string marker = std::string(kImageMarkerAscii) + "海边]";
  const std::string second = std::string(kImageMarkerFull) + "山]";
  BatchReply reply =
      batch_reply_from_segments(chat_core::Reply{{"在呢", marker, "看", second}, "你好", true, false, false});
  ASSERT_EQ(reply.rows.size(), 3u);
  EXPECT_EQ(reply.rows[1].item.msg_type, "image");
  EXPECT_EQ(reply.rows[1].item.content, kImageRowContent);
  EXPECT_EQ(reply.rows[1].image_prompt, "海边");
  EXPECT_EQ(reply.reply_text, "在呢\n看");
  EXPECT_EQ(reply.user_text, "你好");
  EXPECT_TRUE(log.contains(fmt::format(fmt::runtime(kImageMarkerDropped), true, true, "山")));

  // With the first flag false even the first picture is dropped, and the text beside it still
  // makes a row.
  BatchReply no_pictures = batch_reply_from_segments(chat_core::Reply{{marker, "嗯"}, {}, false, false, false});
  ASSERT_EQ(no_pictures.rows.size(), 1u);
  EXPECT_EQ(no_pictures.reply_text, "嗯");
  EXPECT_EQ(no_pictures.user_text, "");
  EXPECT_TRUE(log.contains(fmt::format(fmt::runtime(kImageMarkerDropped), false, false, "海边")));
}

TEST_F(ChatRoadDb, OpenEventsOfTheLastWeekNewestFirst) {
  // The age is an SQLite date modifier relative to now, such as "-1 hour".
  auto add = [&](std::string_view text, std::string_view visibility, std::string_view age, std::string_view status) {
    sql(fmt::format("INSERT INTO event_graph (user_id, event_text, status, visibility, created_at) VALUES "
                    "('a', '{}', '{}', '{}', datetime('now', '{}'))",
                    text, status, visibility, age));
  };
  // v0 to v4 are one to five hours old. With "same-second" taking a place, the limit of five
  // leaves v4 out.
  for (int i = 0; i < 5; ++i) add("v" + std::to_string(i), "visible", "-" + std::to_string(i + 1) + " hour", "open");
  // Has the same age as v0 but is inserted later, and must come first. Should the clock move on a
  // second between the inserts, this row is simply newer, so the expected order holds either way.
  add("same-second", "visible", "-1 hour", "open");
  add("old", "visible", "-8 day", "open");
  // Would be the newest of all, so only its status can keep it out of the list.
  add("done", "visible", "-1 minute", "resolved");
  add("secret", "hidden", "-2 hour", "open");
  // Leaves status, visibility and created_at to the column defaults. The read for "b" below finds
  // the row, so those defaults must amount to open, visible and recent.
  sql("INSERT INTO event_graph (user_id, event_text, npc_involved) VALUES ('b', 'other', '小满')");

  auto visible = list_open_visible_events(db(), "a", 5);
  ASSERT_TRUE(visible) << visible.error();
  std::vector<std::string> texts;
  for (const auto& e : *visible) texts.push_back(e.event_text);
  EXPECT_EQ(texts, (std::vector<std::string>{"same-second", "v0", "v1", "v2", "v3"}));
  auto hidden = list_open_hidden_events(db(), "a", 1);
  ASSERT_TRUE(hidden && hidden->size() == 1);
  EXPECT_EQ((*hidden)[0].event_text, "secret");
  auto other = list_open_visible_events(db(), "b", 5);
  ASSERT_TRUE(other && other->size() == 1);
  EXPECT_EQ((*other)[0].npc_involved, "小满");
  EXPECT_EQ((*visible)[0].npc_involved, std::nullopt);
}

}  // namespace
}  // namespace mirelo::test
