// The update commands through the dispatcher, against a fake update service
// on 127.0.0.1 and a key pair made for the test.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <numeric>
#include <random>

#include "app/dispatch_fixture.h"
#include "app/network.h"
#include "base/encoding.h"
#include "support/fake_http_server.h"
#include "support/update_signing.h"

namespace mirelo::test {
namespace {

namespace texts {
#include "platform/updater/texts.inc"
}

// What the endpoint template set in the fixture's constructor becomes once its three placeholders
// are filled. The offered versions in the tables are chosen around 0.2.2, so they change meaning
// if the running version does.
constexpr const char* kManifestPath = "/updater/linux-x86_64/0.2.2";

// The fixed seed gives the same bytes on each run; each character keeps the low byte of one 64-bit
// draw.
std::string random_bytes(std::size_t n) {
  std::mt19937_64 gen(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

FakeReply json_reply(const Json& body) { return {.status = 200, .reason = "OK", .body = write_json(body)}; }

class UpdaterTest : public DispatchTest {
 protected:
  // Runs after server_ and signer_ are constructed, so the server's port and the public key
  // already exist. The order the members are declared in does not matter here, only that both are
  // members.
  UpdaterTest() {
    ctx_.updater = {server_.base_url() + "/updater/{{target}}-{{arch}}/{{current_version}}",
                    signer_.public_key_file()};
  }

  // Offers `version` with `package` at /pkg.bin under the given signature.
  void offer(std::string_view version, const std::string& signature) {
    server_.set_reply(kManifestPath, json_reply({{"version", version},
                                                 {"notes", "fixes"},
                                                 {"url", server_.base_url() + "/pkg.bin"},
                                                 {"signature", signature}}));
  }
  // Without a Content-Length the client cannot know the size beforehand, which is how the tests
  // get a null total in the progress events.
  void serve_package(const std::string& bytes, bool with_length = true) {
    server_.set_reply("/pkg.bin", {.status = 200, .reason = "OK", .body = bytes, .omit_content_length = !with_length});
  }

  // Returns the payloads in the order they were sent, and on the way checks that each event was
  // addressed to every window.
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& e : shell_.events().events_named("update-download-progress")) {
      EXPECT_TRUE(e.target.is_all());
      out.push_back(e.payload);
    }
    return out;
  }

  FakeHttpServer server_;
  UpdateSigner signer_;
};

TEST_F(UpdaterTest, CheckAnswersTheOfferOrNullOrTheFailure) {
  // The notes have three states: a value, Json(nullptr) for an explicit null, and std::nullopt to
  // leave the key out.
  auto manifest = [&](Json version, std::optional<Json> notes = Json("fixes")) {
    // The signature was not made by signer_, yet the offer is still answered: a check does not
    // verify it. The unknown key "extra" must be ignored.
    Json m = {{"version", version}, {"url", server_.base_url() + "/pkg.bin"}, {"signature", "c2ln"}, {"extra", 1}};
    if (notes) m["notes"] = *notes;
    return json_reply(m);
  };
  auto check_failed = [](std::string_view what) {
    return "err " + write_json(Json(fmt::format(fmt::runtime(texts::kCheckFailed), what)));
  };
  const std::string bad = "err " + write_json(Json(texts::kBadManifest));
  struct Case {
    const char* name;
    FakeReply reply;
    std::string expected;
  };
  // In the 500 case the server's own reason is "Oops" but the expected text has the standard
  // phrase, so the message must be built from the status code. 0.2.10 is newer than 0.2.2 only
  // when the parts compare as numbers.
  const Case cases[] = {
      {"offer", manifest("0.3.0"), R"(ok {"version":"0.3.0","body":"fixes"})"},
      {"notes null", manifest("0.3.0", Json(nullptr)), R"(ok {"version":"0.3.0","body":null})"},
      {"notes absent", manifest("0.3.0", std::nullopt), R"(ok {"version":"0.3.0","body":null})"},
      {"numeric precedence", manifest("0.2.10"), R"(ok {"version":"0.2.10","body":"fixes"})"},
      {"pre-release of a later version", manifest("0.2.3-beta.1"), R"(ok {"version":"0.2.3-beta.1","body":"fixes"})"},
      {"same version", manifest("0.2.2"), "ok null"},
      {"pre-release of this version", manifest("0.2.2-rc.1"), "ok null"},
      {"older", manifest("0.1.9"), "ok null"},
      {"204", {.status = 204, .reason = "No Content"}, "ok null"},
      {"500", {.status = 500, .reason = "Oops", .body = "x"}, check_failed("500 Internal Server Error")},
      {"404", {.status = 404, .reason = "Not Found"}, check_failed("404 Not Found")},
      {"not JSON", {.status = 200, .body = "<html>"}, bad},
      {"not semantic", manifest("0.3"), bad},
      {"version not text", manifest(3), bad},
      {"notes not text", manifest("0.3.0", Json(7)), bad},
      {"no url", json_reply({{"version", "0.3.0"}, {"signature", "c2ln"}}), bad},
      {"no signature", json_reply({{"version", "0.3.0"}, {"url", "http://127.0.0.1/x"}}), bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the previous case, as all cases ask for the same path.
    server_.set_reply(kManifestPath, c.reply);
    EXPECT_EQ(outcome("check_for_update"), c.expected);
  }
  auto sent = server_.requests();
  // One request per case: a failed or unusable answer must not be retried.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, kManifestPath);

  // No answer at all: the client's own text after the prefix.
  server_.push_reply({.action = FakeReply::Action::Close});
  std::string text = error_text("check_for_update");
  // Formatting with an empty argument yields the prefix, which works only while the placeholder is
  // at the end of the text. What follows is the client's wording, so the test asks only that it is
  // not empty.
  std::string prefix = fmt::format(fmt::runtime(texts::kCheckFailed), "");
  EXPECT_TRUE(text.starts_with(prefix) && text.size() > prefix.size()) << text;
}

TEST_F(UpdaterTest, InstallReportsEveryPieceThenInstallingThenRunsNothing) {
  for (bool with_length : {true, false}) {
    for (std::string_view algorithm : {"ED", "Ed"}) {
      SCOPED_TRACE(fmt::format("{} length={}", algorithm, with_length));
      // Events pile up across the four rounds; without this the sum below would include earlier
      // downloads.
      shell_.events().clear();
      const std::string package = random_bytes(300'000);
      offer("0.3.0", signer_.sign(package, algorithm));
      serve_package(package, with_length);

      // The signature is good, so the command gets past verification and ends with the refusal to
      // install in this environment. That message carries the offered version.
      EXPECT_EQ(error_text("install_update"), fmt::format(fmt::runtime(texts::kNoInstallHere), "0.3.0"));

      auto events = progress();
      // At least one piece and the closing event; this also keeps back() and front() from touching
      // an empty vector.
      ASSERT_GE(events.size(), 2u);
      EXPECT_EQ(write_json(events.back()), R"({"phase":"installing","downloaded":0,"total":null})");
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const Json& e = events[i];
        EXPECT_EQ(e["phase"], "downloading");
        EXPECT_GT(e["downloaded"].get<std::uint64_t>(), 0u);
        EXPECT_EQ(e["total"], with_length ? Json(package.size()) : Json(nullptr));
        // Each event carries the size of its own piece, not a running total: pieces of 100000 and
        // 200000 bytes would report those numbers and add up to 300000.
        sum += e["downloaded"].get<std::uint64_t>();
      }
      EXPECT_EQ(sum, package.size());
      // Compares the written text because looking fields up by name would not notice a changed key
      // order.
      EXPECT_TRUE(write_json(events.front()).starts_with(R"({"phase":"downloading","downloaded":)"));
    }
  }
}

TEST_F(UpdaterTest, ASignatureThatDoesNotHoldFailsAfterInstalling) {
  const std::string package = random_bytes(50'000);
  std::string tampered = package;
  // A single flipped bit leaves the length as it was, so only the signature check can tell the two
  // packages apart.
  tampered[12345] ^= 0x01;
  UpdateSigner other_key;
  // The signature with its trusted comment changed after signing.
  std::string file = *base64_decode(signer_.sign(package));
  // The replacement has the same length. If the text were not there, find would give npos and
  // replace would throw, so the case cannot pass with an unchanged comment.
  file.replace(file.find("file:"), 5, "FILE:");
  const std::string other_comment = base64_encode(file);

  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string key;
  };
  // Each case spoils one thing and keeps the rest valid. With the wrong key id the key itself
  // still matches; only the id beside it differs.
  const Case cases[] = {
      {"tampered package", tampered, signer_.sign(package), signer_.public_key_file()},
      {"other key", package, other_key.sign(package), signer_.public_key_file()},
      {"wrong key id", package, signer_.sign(package), signer_.public_key_file_with_id("ABCDEFGH")},
      {"trusted comment changed", package, other_comment, signer_.public_key_file()},
      {"signature not Base64", package, "not a signature", signer_.public_key_file()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.events().clear();
    // Only the key changes; the endpoint from the constructor stays.
    ctx_.updater.public_key = c.key;
    offer("0.3.0", c.signature);
    serve_package(c.served);
    EXPECT_EQ(error_text("install_update"), texts::kSignatureFailed);
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // The installing phase is announced before the signature is checked, so it is the last event
    // even when the check fails.
    EXPECT_EQ(events.back()["phase"], "installing");
  }
}

TEST_F(UpdaterTest, DownloadStatusAndNothingNewerSendNoEvent) {
  offer("0.3.0", signer_.sign("x"));
  // The reason differs from the standard phrase on purpose: the error must read "404 Not Found".
  server_.set_reply("/pkg.bin", {.status = 404, .reason = "Gone Away", .body = "missing"});
  EXPECT_EQ(error_text("install_update"), fmt::format(fmt::runtime(texts::kDownloadStatus), "404 Not Found"));
  EXPECT_TRUE(progress().empty());

  server_.set_reply(kManifestPath, {.status = 204, .reason = "No Content"});
  // Counted after the failed download, so the difference below belongs to the second install
  // alone.
  std::size_t before = server_.requests().size();
  EXPECT_EQ(outcome("install_update"), "ok null");
  EXPECT_EQ(server_.requests().size(), before + 1);  // the check only
  EXPECT_TRUE(progress().empty());
}

TEST_F(UpdaterTest, UnconfiguredOrSafeModeSendsNothing) {
  offer("0.3.0", signer_.sign("x"));
  // Copies, because the loop overwrites ctx_.updater and the safe mode part needs the working pair
  // again.
  const std::string key = ctx_.updater.public_key;
  const std::string endpoint = ctx_.updater.endpoint;
  struct Case {
    const char* name;
    std::string endpoint, key;
  };
  // The last key is valid Base64 but decodes to a single line, so it must count as missing
  // configuration, not as a failed signature.
  const Case cases[] = {
      {"no key", endpoint, ""},
      {"no endpoint", "", key},
      {"key not a key file", endpoint, base64_encode("just one line")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_.updater = {c.endpoint, c.key};
    EXPECT_EQ(error_text("check_for_update"), texts::kNotConfigured);
    EXPECT_EQ(error_text("install_update"), texts::kNotConfigured);
  }
  ctx_.updater = {endpoint, key};
  // Endpoint and key are valid again here, so this switch alone has to stop both commands.
  network_enabled.store(false);
  EXPECT_EQ(error_text("check_for_update"), kSafeModeText);
  EXPECT_EQ(error_text("install_update"), kSafeModeText);
  // Covers the whole test: no case above may have reached the server either, although an offer was
  // waiting there.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(progress().empty());
}

}  // namespace
}  // namespace mirelo::test
