/*
 * Checks how an image description turns into a provider request and how the reply turns into
 * picture bytes with a file extension, or into an error text. The first tests call the pure
 * helpers and the two request builders directly, so URLs, headers and bodies are compared without
 * a network. The GenerateImage tests then run generate_image against a local FakeHttpServer, which
 * replays a set reply per path and records what it received. A ScopedNetworkFlag has to be on
 * while they run, since generate_image refuses to send otherwise. The expected bodies for the
 * description "abc" are shared by both groups, so a changed style text or JSON layout shows up in
 * each.
 */
#include "imagegen/requests.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "deploy_values.h"
#include "support/cloud_env.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::FakeHttpServer;
using test::FakeReply;
using test::HeaderList;

// Style texts, index 0 to 4.
const char* const kSuffixes[] = {
    ", candid smartphone photo, casual everyday snapshot, natural lighting, slightly imperfect amateur framing, no people, no faces",
    ", disposable film camera photo, direct flash, nostalgic grain, off-center casual framing, no people, no faces",
    ", bright airy smartphone photo, soft daylight, clean minimal casual shot, no people, no faces",
    ", cozy dim indoor photo, warm lamp light, handheld slightly imperfect snapshot, no people, no faces",
    ", overcast day phone photo, muted soft colors, quiet everyday scene, candid framing, no people, no faces",
};
// Full-sentence form of the same five styles, in the same index order as kSuffixes. {p} marks
// where the description goes, so these are run through fill_image_template, while the suffixes are
// simply appended.
const char* const kSentences[] = {
    "A casual photo taken on a smartphone in the moment: {p}. An everyday social media snapshot — natural light, slightly imperfect framing, unstaged. No people or faces anywhere in the frame.",
    "A photo shot on a cheap disposable film camera with direct flash: {p}. Nostalgic, grainy, casually framed like a keepsake memory. No people or faces anywhere in the frame.",
    "A bright, airy phone photo: {p}. Soft daylight, clean and minimal, taken casually without much thought. No people or faces anywhere in the frame.",
    "A cozy dim indoor phone photo: {p}. Warm lamp light, handheld and slightly imperfect, intimate everyday feeling. No people or faces anywhere in the frame.",
    "A quiet overcast-day phone photo: {p}. Muted soft colors, an ordinary unremarkable moment, candid framing. No people or faces anywhere in the frame.",
};
// The bytes of "abc" add up to 97 + 98 + 99 = 294, and 294 mod 5 is 4, hence the overcast style.
// The comparison is on text, so key order and the absence of spaces count too.
constexpr const char* kOpenAiAbcBody =
    R"({"model":"gpt-image-2","prompt":"abc, overcast day phone photo, muted soft colors, quiet everyday scene, candid framing, no people, no faces","size":"1024x1024","quality":"low","output_format":"jpeg","output_compression":80,"n":1})";
// Same description and style index as kOpenAiAbcBody, but with the sentence form. The model is
// absent here because this request carries it in the URL.
constexpr const char* kGeminiAbcBody =
    R"({"contents":[{"parts":[{"text":"A quiet overcast-day phone photo: abc. Muted soft colors, an ordinary unremarkable moment, candid framing. No people or faces anywhere in the frame."}]}],"generationConfig":{"responseModalities":["IMAGE"],"imageConfig":{"aspectRatio":"1:1"}}})";

// Leaving the model empty makes the request builders use their default model. The key is fixed at
// "key-1", which the header checks below rely on.
ImageGenConfig config_for(const std::string& provider, const std::string& base, std::string model = "") {
  return ImageGenConfig{provider, "key-1", base, std::move(model)};
}

// The index is the sum of the bytes modulo 5: "a" is 97, giving 2, and "d" is 100, giving 0. Bytes
// must be added as unsigned values: two 0xFF bytes make 510 and index 0, whereas signed chars
// would add up to -2.
TEST(PhotoStyle, ByteSumModuloFive) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {"abc", 4}, {"a", 2}, {"b", 3}, {"d", 0}, {"e", 1},
      {"你", 2},  // E4 BD A0: 577, bytes not characters
      {"\xFF\xFF", 0},
  };
  for (const auto& [text, index] : cases) {
    EXPECT_EQ(photo_style_index(text), index) << text;
    // A fresh copy of the text must give the same index, so the choice depends on the content
    // alone and a description keeps its style from call to call.
    EXPECT_EQ(photo_style_index(text), photo_style_index(std::string(text))) << text;
  }
}

// Pins the production table to the copies above. Later tests build their expected prompts from
// those copies, so a reworded style has to be changed in both places.
TEST(PhotoStyle, TheFiveStyleTexts) {
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kPhotoStyles[i].openai_suffix, kSuffixes[i]) << i;
    EXPECT_EQ(kPhotoStyles[i].gemini_sentence, kSentences[i]) << i;
  }
}

TEST(FillImageTemplate, EveryPlaceholderAndNothingElse) {
  EXPECT_EQ(fill_image_template("{p} and {p}", "猫"), "猫 and 猫");
  // An unknown name, an upper-case letter and an unclosed brace are all left as they stand; only
  // the exact text {p} is replaced.
  EXPECT_EQ(fill_image_template("{q} {P} {p", "x"), "{q} {P} {p");
  EXPECT_EQ(fill_image_template("", "x"), "");
  EXPECT_EQ(fill_image_template("{p}", "{p}"), "{p}");  // the description is not filled again
}

// The limit counts characters, not bytes. Each 字 takes three bytes in UTF-8, so 130 of them are
// 390 bytes and the preview keeps 360, never cutting through a character.
TEST(BodyPreview, FirstHundredTwentyCharacters) {
  EXPECT_EQ(body_preview("short"), "short");
  EXPECT_EQ(body_preview(std::string(500, 'x')), std::string(120, 'x'));
  std::string chinese;
  for (int i = 0; i < 130; ++i) chinese += "字";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "字";
  EXPECT_EQ(body_preview(chinese), want);
}

TEST(ImageRequests, OpenAiByteForByte) {
  // The base ends in a slash, which must be dropped before the path is joined on, or the URL would
  // contain a double slash.
  HttpRequest r = openai_image_request(config_for("openai", "https://img.example.com/"), "abc");
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "https://img.example.com/v1/images/generations");
  // Stops the test on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_EQ(r.headers[0].value, "Bearer key-1");
  EXPECT_EQ(r.headers[1].name, "Content-Type");
  EXPECT_EQ(r.headers[1].value, "application/json");
  EXPECT_EQ(r.body, kOpenAiAbcBody);
}

// Unlike the OpenAI form, the key travels bare in its own header without a "Bearer " prefix, and
// the default model is part of the path.
TEST(ImageRequests, GeminiByteForByte) {
  HttpRequest r = gemini_image_request(config_for("gemini", "https://gm.example.com"), "abc");
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "https://gm.example.com/v1beta/models/gemini-3-pro-image:generateContent");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "x-goog-api-key");
  EXPECT_EQ(r.headers[0].value, "key-1");
  EXPECT_EQ(r.headers[1].name, "Content-Type");
  EXPECT_EQ(r.headers[1].value, "application/json");
  EXPECT_EQ(r.body, kGeminiAbcBody);
}

// An empty base or model selects the default, and any number of trailing slashes on the base is
// removed. The model "m" in the third row leaves the OpenAI URL unchanged, while "my-model" shows
// up in the Gemini path.
TEST(ImageRequests, BaseAndModelDefaults) {
  struct Case {
    std::string provider, base, model, url;
  };
  const Case cases[] = {
      {"openai", "", "", std::string(deploy::kDefaultImageApiBase) + "/v1/images/generations"},
      {"openai", "https://a.example", "", "https://a.example/v1/images/generations"},
      {"openai", "https://a.example///", "m", "https://a.example/v1/images/generations"},
      {"gemini", "", "", "https://generativelanguage.googleapis.com/v1beta/models/gemini-3-pro-image:generateContent"},
      {"gemini", "https://g.example//", "", "https://g.example/v1beta/models/gemini-3-pro-image:generateContent"},
      {"gemini", "https://g.example", "my-model", "https://g.example/v1beta/models/my-model:generateContent"},
  };
  for (const auto& c : cases) {
    auto config = config_for(c.provider, c.base, c.model);
    HttpRequest r = c.provider == "openai" ? openai_image_request(config, "x") : gemini_image_request(config, "x");
    EXPECT_EQ(r.url, c.url) << c.provider << " " << c.base;
  }
  // The OpenAI URL says nothing about the model, so the default and the override are looked up in
  // the body instead.
  EXPECT_NE(openai_image_request(config_for("openai", "", ""), "x").body.find(R"("model":"gpt-image-2")"),
            std::string::npos);
  EXPECT_NE(openai_image_request(config_for("openai", "", "mine"), "x").body.find(R"("model":"mine")"),
            std::string::npos);
}

TEST(ImageRequests, EachStyleGoesIntoItsPrompt) {
  // One-letter descriptions reach all five styles: the byte values 100, 101, 97, 98 and 99 leave
  // the remainders 0, 1, 2, 3 and 4.
  const std::pair<const char*, std::size_t> cases[] = {{"d", 0}, {"e", 1}, {"a", 2}, {"b", 3}, {"c", 4}};
  for (const auto& [text, index] : cases) {
    auto openai = openai_image_request(config_for("openai", ""), text);
    // The closing quote belongs to the searched text, so nothing may follow the suffix inside the
    // prompt.
    EXPECT_NE(openai.body.find(fmt::format(R"("prompt":"{}{}")", text, kSuffixes[index])), std::string::npos) << text;
    auto gemini = gemini_image_request(config_for("gemini", ""), text);
    EXPECT_NE(gemini.body.find(fill_image_template(kSentences[index], text)), std::string::npos) << text;
  }
}

// One reply and the outcome generate_image must make of it. The provider decides which request is
// sent and how the reply is read; want holds either the picture or the full error text, with one
// exception handled in the loop.
struct GenerateCase {
  const char* name;
  std::string provider;
  FakeReply reply;
  std::expected<GeneratedImage, std::string> want;
};

// Returns the expected type rather than a bare GeneratedImage, so that pictures and failures can
// stand side by side in the case table.
std::expected<GeneratedImage, std::string> image(std::string bytes, std::string ext) {
  return GeneratedImage{std::move(bytes), std::move(ext)};
}
std::expected<GeneratedImage, std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

// Wraps parts, which must be a complete JSON array with its brackets, into a first candidate. Text
// in more_candidates is pasted in right after that candidate, so it has to bring its own leading
// comma.
std::string gemini_body(const std::string& parts, const std::string& more_candidates = "") {
  return R"({"candidates":[{"content":{"parts":)" + parts + "}}" + more_candidates + "]}";
}

TEST(GenerateImage, AnswersAndTheirOutcomes) {
  const std::string b64 = base64_encode("\xFF\xD8 picture bytes");
  const std::string long_body(500, 'e');
  // A single part without array brackets, so that it can be placed after another part or inside a
  // second candidate.
  const std::string png = R"({"inlineData":{"mimeType":"image/png","data":")" + b64 + R"("}})";
  // OpenAI pictures are named jpg whatever their bytes are, while Gemini gives png only for the
  // exact type "image/png" and jpg for a missing or differently cased one. Decoder errors name the
  // byte and its offset: in "ab-c" the dash is byte 45 at offset 2, and "YWJjZA" has length 6, not
  // a multiple of four. Error bodies are cut like previews, so 500 letters become 120.
  const GenerateCase cases[] = {
      {"openai picture", "openai", answer(200, R"({"data":[{"b64_json":")" + b64 + R"("}]})"),
       image("\xFF\xD8 picture bytes", "jpg")},
      {"openai png bytes still jpg", "openai",
       answer(200, R"({"created":1,"data":[{"b64_json":")" + base64_encode("\x89PNG") + R"("}]})"),
       image("\x89PNG", "jpg")},
      {"openai no data", "openai", answer(200, R"({"error":null})"),
       failure(R"(生图响应缺少 data[0].b64_json；响应体前120字符: {"error":null})")},
      {"openai empty data", "openai", answer(200, R"({"data":[]})"),
       failure(R"(生图响应缺少 data[0].b64_json；响应体前120字符: {"data":[]})")},
      {"openai b64 not a string", "openai", answer(200, R"({"data":[{"b64_json":1}]})"),
       failure(R"(生图响应缺少 data[0].b64_json；响应体前120字符: {"data":[{"b64_json":1}]})")},
      {"openai bad base64", "openai", answer(200, R"({"data":[{"b64_json":"ab-c"}]})"),
       failure("生图返回的 base64 解码失败: invalid byte 45 at offset 2")},
      {"openai base64 without padding", "openai", answer(200, R"({"data":[{"b64_json":"YWJjZA"}]})"),
       failure("生图返回的 base64 解码失败: invalid length 6")},
      {"401 with a long body", "openai", answer(401, long_body),
       failure("生图 API 返回错误 401 Unauthorized: " + std::string(120, 'e'))},
      {"500 empty body", "gemini", answer(500), failure("生图 API 返回错误 500 Internal Server Error: ")},
      {"302 not followed", "openai", answer(302, "moved", {{"Location", "/v1/images/generations"}}),
       failure("生图 API 返回错误 302 Found: moved")},
      {"error body that stalls", "openai", test::stalled_body(503),
       failure("生图 API 返回错误 503 Service Unavailable: ")},
      {"no answer", "openai", test::no_answer(), std::unexpected(std::string("生图请求失败: "))},
      {"gemini png in the second part", "gemini",
       answer(200, gemini_body(R"([{"text":"here you go"},)" + png + "]")), image("\xFF\xD8 picture bytes", "png")},
      {"gemini jpeg", "gemini",
       answer(200, gemini_body(R"([{"inlineData":{"mimeType":"image/jpeg","data":")" + b64 + R"("}}])")),
       image("\xFF\xD8 picture bytes", "jpg")},
      {"gemini no mime", "gemini", answer(200, gemini_body(R"([{"inlineData":{"data":")" + b64 + R"("}}])")),
       image("\xFF\xD8 picture bytes", "jpg")},
      {"gemini PNG upper case", "gemini",
       answer(200, gemini_body(R"([{"inlineData":{"mimeType":"image/PNG","data":")" + b64 + R"("}}])")),
       image("\xFF\xD8 picture bytes", "jpg")},
      {"gemini snake case", "gemini",
       answer(200, gemini_body(R"([{"inline_data":{"mime_type":"image/png","data":")" + b64 + R"("}}])")),
       image("\xFF\xD8 picture bytes", "png")},
      {"gemini part without data skipped", "gemini",
       answer(200, gemini_body(R"([{"inlineData":{"mimeType":"image/png"}},{"inline_data":{"data":")" + b64 +
                               R"("}}])")),
       image("\xFF\xD8 picture bytes", "jpg")},
      {"gemini only the first candidate", "gemini",
       answer(200, gemini_body(R"([{"text":"no"}])", "," + std::string(R"({"content":{"parts":[)") + png + "]}}")),
       failure("生图响应中未找到 inlineData/inline_data；响应体前120字符: " +
               body_preview(gemini_body(R"([{"text":"no"}])", "," + std::string(R"({"content":{"parts":[)") + png +
                                                                  "]}}")))},
      {"gemini no candidates", "gemini", answer(200, R"({"candidates":[]})"),
       failure(R"(生图响应中未找到 inlineData/inline_data；响应体前120字符: {"candidates":[]})")},
      {"gemini bad base64", "gemini", answer(200, gemini_body(R"([{"inlineData":{"data":"@@@@"}}])")),
       failure("生图返回的 base64 解码失败: invalid byte 64 at offset 0")},
  };
  FakeHttpServer server;
  test::ScopedNetworkFlag network(true);
  for (const auto& c : cases) {
    // Both paths get the reply, so the provider of the case alone decides which one is fetched.
    server.set_reply("/v1/images/generations", c.reply);
    server.set_reply("/v1beta/models/gemini-3-pro-image:generateContent", c.reply);
    auto r = generate_image(config_for(c.provider, server.base_url()), "abc", test::timeout_for(c.reply));
    // Three kinds of outcome are told apart: a picture, a transport failure whose ending comes
    // from the HTTP client, and an error known in full. The empty 500 and stalled 503 cases also
    // end in ": ", but their different beginning sends them to the exact comparison.
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->bytes, c.want->bytes) << c.name;
      EXPECT_EQ(r->extension, c.want->extension) << c.name;
    } else if (c.want.error().ends_with(": ") && c.want.error().starts_with("生图请求失败")) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().starts_with(c.want.error())) << c.name << ": " << r.error();
      EXPECT_GT(r.error().size(), c.want.error().size()) << c.name;  // carries the client's text
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.want.error()) << c.name;
    }
  }
}

// Repeats the byte-for-byte checks on what the server really received, so a header or body altered
// between the builder and the socket is noticed. The picture data "AA==" is valid base64 for one
// zero byte, enough for both calls to succeed.
TEST(GenerateImage, TheRequestOnTheWire) {
  FakeHttpServer server;
  test::ScopedNetworkFlag network(true);
  server.set_reply("/v1/images/generations", answer(200, R"({"data":[{"b64_json":"AA=="}]})"));
  server.set_reply("/v1beta/models/gemini-3-pro-image:generateContent",
                   answer(200, gemini_body(R"([{"inlineData":{"data":"AA=="}}])")));
  ASSERT_TRUE(generate_image(config_for("openai", server.base_url() + "/"), "abc"));
  ASSERT_TRUE(generate_image(config_for("gemini", server.base_url()), "abc"));
  // The calls above run one after the other, so the OpenAI request is at index 0 and the Gemini
  // request at index 1.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/images/generations");
  EXPECT_EQ(test::sent_headers(requests[0]),
            (HeaderList{{"Authorization", "Bearer key-1"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(requests[0].body, kOpenAiAbcBody);
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-3-pro-image:generateContent");
  EXPECT_EQ(test::sent_headers(requests[1]),
            (HeaderList{{"x-goog-api-key", "key-1"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(requests[1].body, kGeminiAbcBody);
}

TEST(GenerateImage, NoAnswerWithinTheTimeOut) {
  FakeHttpServer server;
  test::ScopedNetworkFlag network(true);
  server.set_reply("/v1/images/generations", test::late(1500ms, 200, R"({"data":[{"b64_json":"AA=="}]})"));
  // The answer is due after 1500 ms and the limit is 300 ms, so the call must give up well before
  // the valid picture arrives. Only the prefix is compared, since the rest is the client's
  // wording.
  auto r = generate_image(config_for("openai", server.base_url()), "abc", 300ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("生图请求失败: ")) << r.error();
}

TEST(GenerateImage, ABodyThatIsNotJson) {
  FakeHttpServer server;
  test::ScopedNetworkFlag network(true);
  server.set_reply("/v1/images/generations", answer(200, "<html>" + std::string(200, 'x')));
  auto r = generate_image(config_for("openai", server.base_url()), "abc");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("生图响应解析失败: ")) << r.error();
  // The preview covers 120 characters: 6 for "<html>" and 114 of the 200 letters after it. The
  // parser's own message stands in between and is not compared.
  EXPECT_TRUE(r.error().ends_with("；响应体前120字符: <html>" + std::string(114, 'x'))) << r.error();
}

TEST(GenerateImage, ABodyThatIsNotUtf8IsReadAsText) {
  FakeHttpServer server;
  test::ScopedNetworkFlag network(true);
  server.set_reply("/v1/images/generations", answer(400, "bad \xFF\xFE key"));
  auto r = generate_image(config_for("openai", server.base_url()), "abc");
  // Each of the two invalid bytes becomes one replacement character, EF BF BD in UTF-8, so the
  // error text is valid UTF-8 even when the reply is not.
  EXPECT_EQ(r, std::unexpected(std::string("生图 API 返回错误 400 Bad Request: bad \xEF\xBF\xBD\xEF\xBF\xBD key")));
}

// These refusals are decided from the flag and the config alone. The base points at a running
// server, so a request sent by mistake would be recorded and caught by the final check.
TEST(GenerateImage, LocalRefusalsSendNothing) {
  struct Case {
    const char* name;
    bool network;
    ImageGenConfig config;
    std::string want;
  };
  FakeHttpServer server;
  const std::string base = server.base_url();
  // The first row also has an unknown provider and no key, which shows that the network flag is
  // checked before the config. The unknown providers do have a key, so a missing key cannot be the
  // reason for their refusal; "OpenAI" shows that names are case-sensitive.
  const Case cases[] = {
      {"network off", false, ImageGenConfig{"dalle", "", base, ""},
       "发布卫生校验未完成，当前处于安全模式，网络功能已停用"},
      {"provider none", true, ImageGenConfig{"none", "key", base, ""}, "生图未配置"},
      {"no key", true, ImageGenConfig{"openai", "", base, ""}, "生图未配置"},
      {"unknown provider", true, ImageGenConfig{"dalle", "key", base, ""}, "未知生图后端: dalle"},
      {"provider in other case", true, ImageGenConfig{"OpenAI", "key", base, ""}, "未知生图后端: OpenAI"},
  };
  for (const auto& c : cases) {
    test::ScopedNetworkFlag network(c.network);
    EXPECT_EQ(generate_image(c.config, "abc"), std::unexpected(c.want)) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace mirelo
