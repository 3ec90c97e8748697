// The feed commands through the dispatcher: listing across OCs and for the
// active one, picture paths, likes, comments and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "base/text.h"
#include "moments/moments_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace mirelo::test {
namespace {

#include "commands/moments/moments_texts.inc"

namespace fs = std::filesystem;

// Collects the names in the object's own iteration order, so comparing the result with a list
// checks the order of the fields as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class FeedTest : public MomentsTest {
 protected:
  // Builds the string outcome() gives for a refused command: "err " followed by the text as a JSON
  // string, quotes included. A refusal with a different text therefore fails the comparison too.
  std::string refusal(std::string_view text) const { return "err " + write_json(Json(std::string(text))); }
  // Counts across OCs and moments, so a comment stored under the wrong one is noticed as well.
  int64_t comments() const { return count("SELECT COUNT(*) FROM moment_comments"); }
};

// Seeds 60 moments for each of four OCs, works out the expected list separately and compares it
// with the reply row by row. The 240 moments give 200 candidates, 50 from each OC, of which 100
// are listed.
TEST_F(FeedTest, AllMomentsAreEachOcsFiftyNewestMergedByTimeThenId) {
  add_oc("a", "阿", "2026-01-01 00:00:00");
  add_oc("b", "B", "2026-01-02 00:00:00");
  add_oc("c", "C", "2026-01-03 00:00:00");
  add_oc("d", "D", "2026-01-04 00:00:00");
  // a and b post at the same minutes (ties across OCs); c's whole feed is newer,
  // so its ten oldest are newer than anything of a and b yet never listed.  d,
  // read last, posts half a minute after a and b: its newer half lands among
  // the kept ones, the rest falls behind the hundredth.  Within each OC the ids
  // run against time.
  struct Seeded {
    int64_t id;
    std::string oc;
    std::string posted_at;
  };
  std::vector<Seeded> seeded;
  std::map<std::pair<std::string, int>, int64_t> id_of;
  // Ids count down while the minutes go up, so a listing ordered by id alone would come out
  // reversed. The first b moment gets 999, the last d moment 760.
  int64_t id = 1000;
  for (int j = 0; j < 60; ++j) {
    // b comes before a here, so at each shared minute b holds the id one higher: for j = 59, b has
    // 763 and a has 762.
    for (const char* oc : {"b", "a", "c", "d"}) {
      const int minute = std::string_view(oc) == "c" ? 600 + j : j;
      std::string at = fmt::format("2026-03-01 {:02}:{:02}:{}", minute / 60, minute % 60,
                                   std::string_view(oc) == "d" ? "30" : "00");
      --id;
      add_moment(id, oc, "'" + at + "'", fmt::format("{}{}", oc, j));
      seeded.push_back({id, oc, at});
      id_of[{oc, j}] = id;
    }
  }
  const int64_t c_newest = id_of[{"c", 59}];
  // The later comment is inserted first, so insertion order and time order differ and the reply
  // has to sort by time.
  add_comment(c_newest, "c", "later", "2026-03-02 10:00:00");
  add_comment(c_newest, "c", "earlier", "2026-03-02 09:00:00");
  add_comment(id_of[{"a", 59}], "a", "other", "2026-03-02 09:30:00");

  // The expected list: per OC the 50 newest, merged, cut to 100.
  auto newer = [](const Seeded& x, const Seeded& y) { return std::tie(x.posted_at, x.id) > std::tie(y.posted_at, y.id); };
  std::vector<Seeded> expected;
  for (const char* oc : {"a", "b", "c", "d"}) {
    std::vector<Seeded> own;
    for (const Seeded& s : seeded)
      if (s.oc == oc) own.push_back(s);
    std::sort(own.begin(), own.end(), newer);
    // Each OC has 60 rows, so taking 50 stays in range. The cut per OC has to come before the
    // merge: without it c would place all 60 of its moments.
    expected.insert(expected.end(), own.begin(), own.begin() + 50);
  }
  std::sort(expected.begin(), expected.end(), newer);
  expected.resize(100);

  auto all = call("get_all_moments");
  ASSERT_TRUE(all) << write_json(all.error());
  ASSERT_EQ(all->size(), 100u);
  for (size_t i = 0; i < 100; ++i) {
    const Json& v = (*all)[i];
    EXPECT_EQ(v["id"], expected[i].id) << i;
    EXPECT_EQ(v["oc_id"], expected[i].oc) << i;
    EXPECT_EQ(v["posted_at"], expected[i].posted_at) << i;
  }
  EXPECT_EQ(std::count_if(all->begin(), all->end(), [](const Json& v) { return v["oc_id"] == "c"; }), 50);
  // After c's 50, each minute from 59 down supplies three moments in the order d, b, a. The
  // sixteen minutes 59 to 44 fill 48 of the 50 places left, and minute 43 adds its d and b, so d
  // has 16 + 1 = 17.
  EXPECT_EQ(std::count_if(all->begin(), all->end(), [](const Json& v) { return v["oc_id"] == "d"; }), 17);
  // The names are not in alphabetical order, so this also fixes the order in which the reply
  // writes them.
  EXPECT_EQ(keys_of((*all)[0]), (std::vector<std::string>{"id", "author_type", "author_name", "text_content",
                                                          "image_abs_path", "image_status", "posted_at", "likes_json",
                                                          "user_liked", "comments", "oc_id", "oc_display_name"}));
  const Json& first = (*all)[0];
  EXPECT_EQ(first["id"], c_newest);
  EXPECT_EQ(first["oc_display_name"], "C");
  EXPECT_EQ(first["likes_json"], "[]");
  EXPECT_EQ(first["user_liked"], false);
  ASSERT_EQ(first["comments"].size(), 2u);
  EXPECT_EQ(first["comments"][0]["text"], "earlier");
  EXPECT_EQ(first["comments"][1]["text"], "later");
  EXPECT_EQ(keys_of(first["comments"][0]),
            (std::vector<std::string>{"id", "moment_id", "author_type", "author_name", "text", "created_at"}));
  // The second row is c's moment of minute 58. Without comments the field is an empty array, not
  // null.
  EXPECT_EQ((*all)[1]["comments"], Json::array());
  // Ties across OCs: the higher id first (b posted before a at each minute).
  auto at = [&](int64_t id) {
    // Gives the position of a moment in the list. An id that is not listed gives 100, one past the
    // last row.
    return std::find_if(all->begin(), all->end(), [&](const Json& v) { return v["id"] == id; }) - all->begin();
  };
  // c takes positions 0 to 49, then minute 59 gives d at 50, b at 51 and a at 52.
  EXPECT_EQ(at(id_of[{"a", 59}]), at(id_of[{"b", 59}]) + 1);
  EXPECT_EQ((*all)[at(id_of[{"a", 59}])]["comments"][0]["text"], "other");

  set_active("b");
  auto mine = call("get_moments_cmd");
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 50u);
  for (const Json& v : *mine) {
    EXPECT_EQ(v["oc_id"], "b");
    EXPECT_EQ(v["oc_display_name"], "B");
  }
  // The limit of 50 holds for the single feed too: b's minutes 59 down to 10 are kept, 9 down to 0
  // fall off.
  EXPECT_EQ((*mine)[0]["posted_at"], "2026-03-01 00:59:00");
  EXPECT_EQ((*mine)[49]["posted_at"], "2026-03-01 00:10:00");
}

TEST_F(FeedTest, TheActiveOcsFeedKeepsTiesByIdAndNeedsNoRegistryEntry) {
  // Only the setting names this OC; it has no oc_registry row. Its feed is still listed, with an
  // empty display name.
  set_active("ghost");
  add_moment(1, "ghost", "'2026-03-01 08:00:00'");
  add_moment(2, "ghost", "'2026-03-01 08:00:00'");
  add_moment(3, "ghost", "'2026-03-01 07:00:00'");
  // This is the newest of the four moments, so it would head the list if the feed were not limited
  // to the active OC.
  add_moment(4, "other", "'2026-03-01 09:00:00'");
  auto listed = call("get_moments_cmd");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ(((*listed)[0]["id"]), 2);
  EXPECT_EQ(((*listed)[1]["id"]), 1);
  EXPECT_EQ(((*listed)[2]["id"]), 3);
  EXPECT_EQ((*listed)[0]["oc_display_name"], "");
  EXPECT_EQ((*listed)[0]["oc_id"], "ghost");
  EXPECT_EQ((*listed)[0]["comments"], Json::array());
  EXPECT_EQ(outcome("get_all_moments"), "ok []");  // nobody registered
}

TEST_F(FeedTest, OnlyAFinishedPictureInsideTheMomentsFolderHasAPath) {
  set_active("default");
  const fs::path data = db().parent_path();
  fs::create_directories(data / "moments");
  for (const fs::path& p : {data / "moments" / "a.jpg", data / "moments" / "gone.jpg", data / "outside.jpg"})
    write_file(p, "jpeg");
  // The link's own path lies inside the folder and only its target is outside, so looking at the
  // path's text alone would not catch it.
  fs::create_symlink(data / "outside.jpg", data / "moments" / "link.jpg");
  fs::create_directories(data / "moments" / "dir.jpg");
  // A folder inside that is a link out: its files are outside, whatever the
  // listing's other rows found for the moments folder itself.
  fs::create_directories(data / "elsewhere");
  write_file(data / "elsewhere" / "a.jpg", "jpeg");
  fs::create_directory_symlink(data / "elsewhere", data / "moments" / "linked");
  // Each case becomes one moment. `path` carries its own SQL quotes, which lets a case pass a bare
  // NULL.
  struct Case {
    const char* status;
    std::string path;  // SQL
    bool shown;
  } cases[] = {
      {"done", "'moments/a.jpg'", true},
      {"done", "'moments/gone.jpg'", false},  // deleted below
      {"pending", "'moments/a.jpg'", false},
      {"failed", "'moments/a.jpg'", false},
      {"none", "'moments/a.jpg'", false},
      {"done", "NULL", false},
      {"done", "'../x.jpg'", false},
      {"done", "'moments/../outside.jpg'", false},
      {"done", "'" + (data / "moments" / "a.jpg").string() + "'", false},
      {"done", "'moments/link.jpg'", false},
      {"done", "'moments/linked/a.jpg'", false},
      {"done", "'moments/dir.jpg'", false},
      {"done", "'chat_images/../moments/a.jpg'", false},
  };
  // Case i is posted at second 59 - i, so the newest-first listing returns the cases in table
  // order. The subtraction is unsigned, so the table can hold at most 60 cases.
  for (size_t i = 0; i < std::size(cases); ++i)
    add_moment(static_cast<int64_t>(i + 1), "default", fmt::format("'2026-03-01 08:00:{:02}'", 59 - i), "m", "oc",
               "Mio", cases[i].status, cases[i].path);
  // Removed only after the row exists: the moment still says "done", but there is no file behind
  // it.
  fs::remove(data / "moments" / "gone.jpg");

  auto listed = call("get_moments_cmd");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Json& v = (*listed)[i];
    // An assertion, because with the rows out of step the checks below would judge a moment by
    // another case's expectation.
    ASSERT_EQ(v["id"], static_cast<int64_t>(i + 1));
    EXPECT_EQ(v["image_status"], cases[i].status) << i;
    if (cases[i].shown)
      EXPECT_EQ(v["image_abs_path"], (data / "moments" / "a.jpg").string()) << i;
    else
      EXPECT_EQ(v["image_abs_path"], Json(nullptr)) << cases[i].status << " " << cases[i].path;
  }
}

// The moments folder itself a link to another folder: both listings name no
// path there (the asset route would refuse it anyway), and say why in the log.
TEST_F(FeedTest, AMomentsFolderThatIsALinkGivesNoPath) {
  // get_all_moments lists registered OCs only, so without this entry the second command below
  // would return no row.
  add_oc("default", "Mio", "2026-01-01 00:00:00");
  set_active("default");
  const fs::path data = db().parent_path();
  fs::create_directories(data / "elsewhere");
  write_file(data / "elsewhere" / "a.jpg", "jpeg");
  // The link takes the name "moments" itself, so that folder must not have been created before.
  fs::create_directory_symlink(data / "elsewhere", data / "moments");
  add_moment(1, "default", "'2026-03-01 08:00:00'", "m", "oc", "Mio", "done", "'moments/a.jpg'");

  for (const char* command : {"get_moments_cmd", "get_all_moments"}) {
    SCOPED_TRACE(command);
    // A new capture for each command, so a message logged by the first cannot satisfy the check
    // for the second.
    LogCapture log;
    auto listed = call(command);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["image_abs_path"], Json(nullptr));
    EXPECT_TRUE(log.contains("[moments] 跳过图片路径 路径指向图片目录之外: moments/a.jpg"));
  }
}

TEST_F(FeedTest, CommentsAreOneToTwoHundredCharactersOnTheActiveOcsOwnMoments) {
  set_active("default");
  add_moment(1, "default", "datetime('now')");
  add_moment(2, "other", "datetime('now')");
  const std::string ideographic_space = "\u3000";
  // 200 characters but 600 bytes in UTF-8, so the limit has to be counted in characters for this
  // to be accepted.
  const std::string two_hundred = repeat("海", 200);
  struct Case {
    int64_t moment;
    std::string text;
    std::string_view refusal;
  } refused[] = {
      {1, "", kCommentLengthText},
      {1, " \t\n" + ideographic_space, kCommentLengthText},
      {1, ideographic_space + two_hundred + "海" + ideographic_space, kCommentLengthText},
      {9999, repeat("海", 201), kCommentLengthText},  // the length is checked first
      {9999, "你好", kMomentNotOwnedText},
      {2, "你好", kMomentNotOwnedText},
  };
  // The third case is 201 characters once the ideographic spaces are trimmed. The 9999 moment with
  // a long text gets the length refusal, with a short one the ownership refusal.
  for (const Case& c : refused)
    EXPECT_EQ(outcome("add_moment_comment", {{"momentId", c.moment}, {"text", c.text}}), refusal(c.refusal))
        << c.moment << " " << char_count(c.text);
  EXPECT_EQ(comments(), 0);

  // The text sent has 202 characters; trimming the space at each end leaves exactly 200, the
  // longest accepted.
  auto stored = call("add_moment_comment", {{"momentId", 1}, {"text", ideographic_space + two_hundred + " "}});
  ASSERT_TRUE(stored) << write_json(stored.error());
  EXPECT_EQ((*stored)["moment_id"], 1);
  EXPECT_EQ((*stored)["author_type"], "user");
  EXPECT_EQ((*stored)["author_name"], std::string(kUserCommenterName));
  EXPECT_EQ((*stored)["text"], two_hundred);
  EXPECT_EQ(text("SELECT text || '|' || user_id || '|' || author_name FROM moment_comments"),
            two_hundred + "|default|" + std::string(kUserCommenterName));
  // Adding and listing must describe a comment identically, so the reply to the first command is
  // compared as a whole with the only entry of the second.
  EXPECT_EQ(call("list_moment_comments", {{"momentId", 1}}), InvokeReply(Json::array({*stored})));

  // Moment 2 belongs to another OC and 9999 does not exist. Both get the same text, so the answer
  // does not tell the two apart.
  for (int64_t moment : {2, 9999}) {
    EXPECT_EQ(outcome("list_moment_comments", {{"momentId", moment}}), refusal(kMomentNotOwnedText));
    EXPECT_EQ(outcome("toggle_moment_like", {{"momentId", moment}, {"liked", true}}), refusal(kMomentNotOwnedText));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE user_liked <> 0"), 0);
}

// The command sets the value of `liked` and does not flip the stored one: sending true twice
// leaves 1, and sending false to an unliked moment succeeds.
TEST_F(FeedTest, ALikeStoresTheStateGiven) {
  set_active("default");
  add_oc("default", "Mio", "2026-01-01 00:00:00");
  add_moment(1, "default", "datetime('now')");
  add_moment(2, "default", "datetime('now', '-1 minute')");
  auto liked = [&](int64_t id) { return count(fmt::format("SELECT user_liked FROM moments WHERE id = {}", id)); };
  EXPECT_EQ(outcome("toggle_moment_like", {{"momentId", 2}, {"liked", false}}), "ok null");
  EXPECT_EQ(liked(2), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome("toggle_moment_like", {{"momentId", 1}, {"liked", true}}), "ok null");
    EXPECT_EQ(liked(1), 1);
  }
  // Moment 1 is a minute newer than moment 2, so it comes first. The stored 0 and 1 appear here as
  // JSON booleans.
  auto all = call("get_all_moments");
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0]["user_liked"], true);
  EXPECT_EQ((*all)[1]["user_liked"], false);
  EXPECT_EQ(outcome("toggle_moment_like", {{"momentId", 1}, {"liked", false}}), "ok null");
  EXPECT_EQ(liked(1), 0);

  // An update that changes no row (here a trigger skips it) is refused.
  sql("CREATE TRIGGER keep_likes BEFORE UPDATE ON moments BEGIN SELECT RAISE(IGNORE); END");
  // RAISE(IGNORE) skips the row without an SQL error, so only the number of changed rows can
  // reveal it. Moment 1 belongs to the active OC, hence this text and not the ownership one.
  EXPECT_EQ(outcome("toggle_moment_like", {{"momentId", 1}, {"liked", true}}), refusal(kLikeNotUpdatedText));
  EXPECT_EQ(liked(1), 0);
}

TEST_F(FeedTest, DatabaseFailuresAnswerTheirOwnText) {
  set_active("default");
  add_oc("default", "Mio", "2026-01-01 00:00:00");
  add_moment(1, "default", "datetime('now')");
  // Only the comments table goes. The moment stays and belongs to the active OC, so the calls
  // below get past the ownership check and fail on the missing table.
  sql("DROP TABLE moment_comments");
  for (const char* command : {"get_all_moments", "get_moments_cmd"})
    EXPECT_EQ(error_text(command), "no such table: moment_comments") << command;
  EXPECT_EQ(error_text("list_moment_comments", {{"momentId", 1}}), "no such table: moment_comments");
  EXPECT_EQ(error_text("add_moment_comment", {{"momentId", 1}, {"text", "hi"}}), "no such table: moment_comments");
}

}  // namespace
}  // namespace mirelo::test
