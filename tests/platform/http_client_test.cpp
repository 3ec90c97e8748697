/*
 * Drives HttpClient against a fake server on loopback and checks both levels of its result: an
 * outer failure when no status arrived, and an inner body failure when a status arrived but the
 * body was not delivered. Two parameterized tables cover these outcomes. The single tests after
 * them look at the bytes the server recorded, the response headers, the status texts and use from
 * many threads. A client serves one request, so the send() helper creates a new one per call.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/fake_http_server.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::FakeHeader;
using test::FakeHttpServer;
using test::FakeReply;

// A request that expects an answer gets kLong, so a loaded machine never turns
// the answer into a time-out.  Only requests that expect a time-out get a short
// one, and the fake server then holds back far longer than that.
constexpr auto kLong = 20s;
// For "nothing arrives at all".
constexpr auto kShort = 300ms;
// For "the head arrives, the body never does": the head must still make it in
// time on a loaded machine.
constexpr auto kHeadInTime = 2s;

// Creates and spends one client. A failed creation becomes a failure of kind Other, so a test sees
// it through the same result type as a failed request.
HttpResult send(HttpRequest request) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(HttpFailure{HttpFailure::Kind::Other, client.error()});
  return std::move(*client).send(request);
}

HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = kLong) {
  HttpRequest r;
  r.url = url;
  r.timeout = timeout;
  return r;
}

// A port on which nothing listens: bound once by the system, then released.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces zero the port as well, and binding to port 0 lets the system choose a free one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Goes in as the size of the buffer and is overwritten by getsockname with the length of the
  // address.
  socklen_t len = sizeof(addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Reads the chosen port back into addr, which until now held 0 there.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  // The port is stored in network byte order and must be turned round before it is printed into a
  // URL.
  return ntohs(addr.sin_port);
}

FakeReply reply(int status, std::string body, std::vector<FakeHeader> headers = {}) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// A reply whose head promises 10 body bytes that never follow. The client gets the status, and
// then either its time-out ends the wait or it decides not to read the body.
FakeReply stalled(int status) {
  FakeReply r;
  r.action = FakeReply::Action::Stall;
  r.status = status;
  r.content_length = 10;
  return r;
}

// ---- answers: a status arrived, the body has one of its outcomes ----------

struct AnswerCase {
  const char* name;
  FakeReply reply;
  // Asked with the status whether the body is wanted. Left empty, the body is read without asking.
  std::function<bool(int)> read_body;
  // The cap is inclusive: with 5, the body 12345 is delivered and 123456 fails as TooLong. Without
  // a value the cases here run with no cap.
  std::optional<std::size_t> max_body_bytes;
  int status;
  std::string status_line;
  std::optional<std::string> body;          // set: the body is read and equals this
  BodyFailure::Kind body_failure = BodyFailure::Kind::Other;  // else: this failure
  std::chrono::milliseconds timeout = kLong;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public testing::TestWithParam<AnswerCase> {};

// One request per case. The outer result must hold a value even where the body fails, because the
// status has already arrived by then.
TEST_P(Answers, StatusAndBodyOutcome) {
  const AnswerCase& c = GetParam();
  FakeHttpServer server;
  server.set_reply("/x", c.reply);
  HttpRequest request = get(server.base_url() + "/x", c.timeout);
  request.read_body = c.read_body;
  request.max_body_bytes = c.max_body_bytes;

  HttpResult result = send(request);

  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, c.status);
  EXPECT_EQ(result->status_line(), c.status_line);
  // The two expectations exclude each other: a case either names the exact bytes of its body or
  // the kind of failure that replaces them.
  if (c.body) {
    ASSERT_TRUE(result->body.has_value()) << result->body.error().message;
    EXPECT_EQ(*result->body, *c.body);
  } else {
    ASSERT_FALSE(result->body.has_value()) << "body: " << *result->body;
    EXPECT_EQ(result->body.error().kind, c.body_failure) << result->body.error().message;
    EXPECT_FALSE(result->body.error().message.empty());
  }
  EXPECT_EQ(server.requests().size(), 1u);  // one request, never repeated or redirected
}

// Refuses the body for 401 alone, so the same predicate serves a case that skips the body and one
// that reads it.
auto never_401 = [](int status) { return status != 401; };

// Binary text is built with an explicit length of 4, since a plain literal would end at the NUL
// after the first letter. The body that stops short announces 100 bytes and sends 3, which must
// count as Other and not as a time-out. The skipped 401 body would stall, so the result NotRead
// shows that the client did not wait for it. Case names become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Answers,
    testing::Values(
        AnswerCase{"ok_with_body", reply(200, "hello"), {}, {}, 200, "200 OK", "hello"},
        AnswerCase{"ok_empty_body", reply(200, ""), {}, {}, 200, "200 OK", ""},
        AnswerCase{"binary_body", reply(200, std::string("a\0b\xff", 4)), {}, {}, 200, "200 OK",
                   std::string("a\0b\xff", 4)},
        AnswerCase{"not_found", reply(404, "missing"), {}, {}, 404, "404 Not Found", "missing"},
        AnswerCase{"redirect_not_followed", reply(302, "moved", {{"Location", "/y"}}), {}, {}, 302,
                   "302 Found", "moved"},
        AnswerCase{"server_error", reply(500, "boom"), {}, {}, 500, "500 Internal Server Error", "boom"},
        AnswerCase{"body_stalls_past_timeout", stalled(200), {}, {}, 200, "200 OK", std::nullopt,
                   BodyFailure::Kind::Timeout, kHeadInTime},
        AnswerCase{"body_stops_short", [] { auto r = reply(200, "abc"); r.content_length = 100; return r; }(),
                   {}, {}, 200, "200 OK", std::nullopt, BodyFailure::Kind::Other},
        AnswerCase{"skipped_body_is_not_read_even_if_it_would_stall", stalled(401), never_401, {}, 401,
                   "401 Unauthorized", std::nullopt, BodyFailure::Kind::NotRead},
        AnswerCase{"predicate_true_reads_body", reply(200, "kept"), never_401, {}, 200, "200 OK", "kept"},
        AnswerCase{"body_at_cap", reply(200, "12345"), {}, 5, 200, "200 OK", "12345"},
        AnswerCase{"body_over_cap", reply(200, "123456"), {}, 5, 200, "200 OK", std::nullopt,
                   BodyFailure::Kind::TooLong},
        AnswerCase{"unlisted_status_and_server_reason_ignored",
                   [] { auto r = reply(599, "x"); r.reason = "Whatever"; return r; }(), {}, {}, 599, "599", "x"}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(HttpClient, RedirectLocationIsReportedNotFollowed) {
  FakeHttpServer server;
  // The target is a working address on the same server, so a client that followed it would get 200
  // and leave a second request behind.
  server.set_reply("/from", reply(301, "", {{"Location", server.base_url() + "/to"}}));
  server.set_reply("/to", reply(200, "followed"));
  HttpResult result = send(get(server.base_url() + "/from"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 301);
  // Header names are looked up without regard to case: the server sent Location.
  EXPECT_EQ(result->header("location"), server.base_url() + "/to");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/from");
}

TEST(HttpClient, PredicateSeesTheFinalStatus) {
  FakeHttpServer server;
  server.set_reply("/x", reply(429, "{\"reason\":\"rate\"}"));
  std::vector<int> seen;
  HttpRequest request = get(server.base_url() + "/x");
  // Captures by reference, so the list must outlive the send() below, during which it is filled.
  request.read_body = [&](int status) {
    seen.push_back(status);
    return true;
  };
  HttpResult result = send(request);
  ASSERT_TRUE(result.has_value());
  // One entry means the predicate ran once, with the status that the result also reports.
  EXPECT_EQ(seen, std::vector<int>{429});
  EXPECT_EQ(result->body.value_or(""), "{\"reason\":\"rate\"}");
}

// An interim 1xx head is not the answer: the predicate and the headers are
// those of the final status.
TEST(HttpClient, InterimAnswersAreSkipped) {
  FakeHttpServer server;
  FakeReply r = reply(200, "final", {{"X-Final", "yes"}});
  // A complete head of its own, with the blank line that ends it, followed by the real answer. Its
  // Link header is there to be looked for later.
  r.interim = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n";
  server.set_reply("/x", r);
  std::vector<int> seen;
  HttpRequest request = get(server.base_url() + "/x");
  request.read_body = [&](int status) {
    seen.push_back(status);
    return true;
  };
  HttpResult result = send(request);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(seen, std::vector<int>{200});
  EXPECT_EQ(result->header("x-final"), "yes");
  // Headers of the interim head must not mix with those of the final one.
  EXPECT_EQ(result->header("link"), std::nullopt);
  EXPECT_EQ(result->body.value_or(""), "final");
}

// ---- no status arrived ----------------------------------------------------

struct FailureCase {
  const char* name;
  std::optional<FakeReply> reply;  // none: the URL below is used as is
  std::string url;                 // "{}" stands for the server's base URL
  HttpFailure::Kind kind;
  std::chrono::milliseconds timeout = kLong;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public testing::TestWithParam<FailureCase> {};

// Runs one case that must end without any status. Placeholders in the URL are filled in here,
// because the ports are known only at run time, long after the table was built.
TEST_P(Failures, NoAnswer) {
  const FailureCase& c = GetParam();
  FakeHttpServer server;
  if (c.reply) server.set_reply("/x", *c.reply);
  std::string url = c.url;
  // The two placeholders cannot be confused: the text {closed} does not contain an empty pair of
  // braces.
  if (auto at = url.find("{}"); at != std::string::npos) url.replace(at, 2, server.base_url());
  if (auto at = url.find("{closed}"); at != std::string::npos)
    url.replace(at, 8, std::to_string(closed_port()));

  HttpResult result = send(get(url, c.timeout));

  ASSERT_FALSE(result.has_value()) << "status " << result->status;
  EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
  // The kind is for code and the message for people, so a failure without a text is an error too.
  EXPECT_FALSE(result.error().message.empty());
}

// The late reply is held back for 30 s against a time-out of 300 ms, so the margin is wide. The
// ftp case points at a port where nothing listens: an attempt to connect would be reported as
// Connect, so the expected Other shows that the scheme is refused before that.
INSTANTIATE_TEST_SUITE_P(
    HttpClient, Failures,
    testing::Values(
        FailureCase{"no_answer_within_timeout", [] { auto r = reply(200, "late"); r.delay = 30s; return r; }(),
                    "{}/x", HttpFailure::Kind::Timeout, kShort},
        FailureCase{"closed_without_answer", [] { FakeReply r; r.action = FakeReply::Action::Close; return r; }(),
                    "{}/x", HttpFailure::Kind::Other},
        FailureCase{"connection_refused", std::nullopt, "http://127.0.0.1:{closed}/x", HttpFailure::Kind::Connect},
        FailureCase{"not_a_url", std::nullopt, "not a url", HttpFailure::Kind::Other},
        FailureCase{"file_scheme_refused", std::nullopt, "file:///etc/hostname", HttpFailure::Kind::Other},
        FailureCase{"ftp_scheme_refused", std::nullopt, "ftp://127.0.0.1:{closed}/", HttpFailure::Kind::Other}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(HttpClient, UnformableRequestsSendNothing) {
  struct Case {
    const char* name;
    HttpHeader header;
    std::chrono::milliseconds timeout;
  };
  // Line breaks, NUL bytes and malformed names would change the request on the wire, and a
  // time-out of zero or less leaves no time to send it. The NUL case has length 20: 19 visible
  // characters and the NUL itself, which a plain literal would lose.
  const Case cases[] = {
      {"cr_lf_in_value", {"Authorization", "Bearer secret-token\r\nX-Injected: 1"}, kLong},
      {"nul_in_value", {"Authorization", std::string("Bearer secret-token\0", 20)}, kLong},
      {"space_in_name", {"Bad Name", "v"}, kLong},
      {"colon_in_name", {"Bad:Name", "v"}, kLong},
      {"empty_name", {"", "v"}, kLong},
      {"zero_timeout", {"X-Ok", "v"}, 0ms},
      {"negative_timeout", {"X-Ok", "v"}, -5ms},
  };
  // Shared by all cases, so the single check after the loop covers each of them.
  FakeHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(server.base_url() + "/x", c.timeout);
    request.headers = {c.header};
    HttpResult result = send(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpFailure::Kind::Other);
    // A header value may be a secret: it never shows up in a message.
    EXPECT_EQ(result.error().message.find("secret-token"), std::string::npos) << result.error().message;
  }
  // Refusal must come before sending: an error reported after the request went out would still
  // leave a record here.
  EXPECT_TRUE(server.requests().empty());
}

// ---- what goes on the wire ------------------------------------------------

TEST(HttpClient, PostSendsHeadersInCallerOrderAndNothingElse) {
  FakeHttpServer server;
  server.set_reply("/chat", reply(200, "{}"));
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = server.base_url() + "/chat";
  request.timeout = kLong;
  // The order, the spelling and the empty value of the last header all have to survive, as the
  // list of names below compares them exactly.
  request.headers = {
      {"x-mirelo-secret", "s3cr3t"},
      {"Authorization", "Bearer tok"},
      {"x-mirelo-device", "dev-1"},
      {"x-request-id", "req-1"},
      {"Content-Type", "application/json"},
      {"X-Empty", ""},
  };
  request.body = R"({"messages":[]})";

  ASSERT_TRUE(send(request).has_value());

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/chat");
  EXPECT_EQ(got[0].body, request.body);
  // Host and Content-Length are the only headers of the client's own.
  std::vector<std::string> names = got[0].header_names();
  std::vector<std::string> expected = {"Host",         "x-mirelo-secret", "Authorization", "x-mirelo-device",
                                       "x-request-id", "Content-Type",    "X-Empty",       "Content-Length"};
  EXPECT_EQ(names, expected);
  // Index 0 on the server side is Host, so the caller's header i is found at i + 1.
  for (std::size_t i = 0; i < request.headers.size(); ++i)
    EXPECT_EQ(got[0].headers[i + 1].value, request.headers[i].value) << request.headers[i].name;
  EXPECT_EQ(got[0].header("Content-Length"), std::to_string(request.body.size()));
}

TEST(HttpClient, AddsNoAcceptContentTypeExpectOrAgent) {
  struct Case {
    const char* name;
    HttpMethod method;
    std::string body;
    std::vector<std::string> names;
  };
  // A body above a megabyte is where the library would otherwise ask the server
  // for "100-continue" first.
  const Case cases[] = {
      {"get", HttpMethod::Get, "", {"Host"}},
      {"post_empty", HttpMethod::Post, "", {"Host", "Content-Length"}},
      {"post_form_like", HttpMethod::Post, "a=b&c=d", {"Host", "Content-Length"}},
      {"post_large", HttpMethod::Post, std::string(1536 * 1024, 'z'), {"Host", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reply is set for the path, so the server answers 404. That is still an answer, and only
    // the recorded request matters here.
    FakeHttpServer server;
    HttpRequest request = get(server.base_url() + "/p");
    // The helper fills in the URL and the time-out, and the case then replaces the method.
    request.method = c.method;
    request.body = c.body;
    HttpResult result = send(request);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method == HttpMethod::Get ? "GET" : "POST");
    // An exact list, so a header added by the library on its own fails the case. An empty POST
    // still states its length, while GET has none.
    EXPECT_EQ(got[0].header_names(), c.names);
    // Comparing sizes keeps the large body of 1572864 bytes out of a failure message.
    EXPECT_EQ(got[0].body.size(), c.body.size());
  }
}

// Headers given by the caller are sent in the caller's spelling, here a lower-case content-type,
// with no second copy added by the client.
TEST(HttpClient, CallerAcceptAndContentTypeAreSentOnce) {
  FakeHttpServer server;
  HttpRequest request = get(server.base_url() + "/p");
  request.method = HttpMethod::Post;
  request.headers = {{"Accept", "application/json"}, {"content-type", "text/plain"}};
  request.body = "x";
  ASSERT_TRUE(send(request).has_value());
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header_names(), (std::vector<std::string>{"Host", "Accept", "content-type", "Content-Length"}));
  EXPECT_EQ(got[0].header("accept"), "application/json");
  EXPECT_EQ(got[0].header("Content-Type"), "text/plain");
}

TEST(HttpClient, QueryIsSentAsGiven) {
  FakeHttpServer server;
  server.set_reply("/v1beta/models/m:generateContent", reply(200, "ok"));
  // The escape must arrive as %20 and the colon unchanged, so the URL is neither decoded nor
  // escaped again. The reply is set for the path without its query.
  HttpResult result = send(get(server.base_url() + "/v1beta/models/m:generateContent?a=1&b=%20"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->body.value_or(""), "ok");
  EXPECT_EQ(server.requests().at(0).target, "/v1beta/models/m:generateContent?a=1&b=%20");
}

// Sets an environment variable for one test and puts the old state back.
class ScopedEnv {
 public:
  // Keeps the name as a pointer, so it must outlive the object; the uses here pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  // Tells an unset variable from an empty one: a variable that did not exist is removed again
  // instead of being left empty.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, IgnoresProxyFromEnvironment) {
  // Nothing listens on this port, so a request that went through the proxy would be refused and
  // could not return the reply.
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  ScopedEnv a("http_proxy", dead_proxy.c_str());
  ScopedEnv b("HTTPS_PROXY", dead_proxy.c_str());
  ScopedEnv c("ALL_PROXY", dead_proxy.c_str());
  // Emptied so that an exception list from the surrounding environment cannot spare loopback from
  // the proxies and let the test pass for the wrong reason.
  ScopedEnv d("no_proxy", "");
  // Declared after the environment guards, so it is destroyed before they put the old values back.
  FakeHttpServer server;
  server.set_reply("/x", reply(200, "direct"));
  HttpResult result = send(get(server.base_url() + "/x"));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->body.value_or(""), "direct");
}

// ---- response headers -----------------------------------------------------

TEST(HttpClient, ResponseHeadersKeepOrderAndBytes) {
  FakeHttpServer server;
  // Covers the values that parsing tends to change: a trailing blank, a repeated name in two
  // spellings, a tab, an empty value and a value folded over two lines.
  server.set_reply("/x", reply(401, "", {{"X-Mirelo-Auth-Error", "device_mismatch "},
                                         {"X-Dup", "first"},
                                         {"x-dup", "second"},
                                         {"X-Tab", "a\tb"},
                                         {"X-Empty", ""},
                                         {"X-Folded", "one\r\n\ttwo"}}));
  HttpResult result = send(get(server.base_url() + "/x"));
  ASSERT_TRUE(result.has_value());
  const HttpResponse& r = *result;
  // The trailing blank stays: callers compare such values byte for byte.
  EXPECT_EQ(r.header("x-mirelo-auth-error"), "device_mismatch ");
  // With a repeated name the lookup returns the first one, while the full list below keeps both.
  EXPECT_EQ(r.header("X-DUP"), "first");
  EXPECT_EQ(r.header("x-tab"), "a\tb");
  // An empty value is still a present header and differs from the nullopt given for a name that
  // was not sent.
  EXPECT_EQ(r.header("x-empty"), "");
  EXPECT_EQ(r.header("x-missing"), std::nullopt);
  EXPECT_EQ(r.header("x-folded"), "one two");  // an obsolete folded line joins its header
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.name);
  // The last two names are added by the fake server after the ones set here.
  EXPECT_EQ(names, (std::vector<std::string>{"X-Mirelo-Auth-Error", "X-Dup", "x-dup", "X-Tab", "X-Empty",
                                             "X-Folded", "Content-Length", "Connection"}));
}

TEST(HttpClient, ReasonPhraseComesFromTheStandardTable) {
  FakeHttpServer server;
  FakeReply r = reply(401, "");
  // A phrase that differs from the usual one, so the check can tell which of the two the client
  // reports.
  r.reason = "Go Away";
  server.set_reply("/x", r);
  HttpResult result = send(get(server.base_url() + "/x"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status_line(), "401 Unauthorized");
}

TEST(HttpStatus, StatusLines) {
  // The last three codes have no phrase, so their line is the bare number with no blank after it.
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {302, "302 Found"},
      {304, "304 Not Modified"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {306, "306"},
      {499, "499"},
      {599, "599"},
  };
  for (const auto& [status, line] : cases) EXPECT_EQ(http_status_line(status), line) << status;
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(299), "");
}

// Accepted are tab and the ASCII range from blank to tilde, 0x20 to 0x7E. Anything else fails the
// whole value: NUL, carriage return, 0x1F, 0x7F, and bytes above ASCII such as those of an
// accented letter. An empty value passes.
TEST(HttpStatus, VisibleHeaderText) {
  const std::pair<std::string, bool> cases[] = {
      {"device_mismatch", true},
      {"", true},
      {"a b\tc ~!", true},
      {"device_mismatch ", true},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {"a\rb", false},
      {"a\x7f", false},
      {"a\x1f", false},
  };
  for (const auto& [value, ok] : cases) EXPECT_EQ(is_visible_header_text(value), ok) << value;
}

// ---- the client object ----------------------------------------------------

TEST(HttpClient, ServesOneRequestOnly) {
  FakeHttpServer server;
  auto client = HttpClient::create();
  ASSERT_TRUE(client.has_value());
  HttpClient c = std::move(*client);
  // The path has no reply set, so this is a 404, which counts as a served request.
  EXPECT_TRUE(std::move(c).send(get(server.base_url() + "/x")).has_value());
  // The client was spent by the first call. The second must return a failure and not reach the
  // server, which the request count at the end confirms.
  HttpResult again = std::move(c).send(get(server.base_url() + "/x"));  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, HttpFailure::Kind::Other);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, ClientsOnManyThreadsAtOnce) {
  FakeHttpServer server;
  server.set_reply("/x", reply(200, "ok"));
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes its own slot without a lock and the
  // vector never moves its elements.
  std::vector<std::optional<HttpResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      HttpRequest request = get(server.base_url() + "/x");
      request.headers = {{"X-Caller", std::to_string(i)}};
      results[i] = send(request);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Two layers: the optional was filled by the thread before join, and has_value() asks the HTTP
    // result inside it.
    ASSERT_TRUE(results[i]->has_value()) << (*results[i]).error().message;
    EXPECT_EQ((*results[i])->body.value_or(""), "ok");
  }
  // Filled by this thread alone, after the join. Its elements share bytes, so threads could not
  // write to them separately as they do to the results.
  std::vector<bool> seen(kThreads, false);
  // Requests arrive in no fixed order, so each caller is ticked off by its number. A request
  // without the header, or with a number outside 0 to 7, throws and fails the test.
  for (const auto& r : server.requests()) seen.at(std::stoi(r.header("X-Caller").value())) = true;
  EXPECT_EQ(seen, std::vector<bool>(kThreads, true));
}

}  // namespace
}  // namespace mirelo
