/*
 * Checks the fake HTTP server that other tests rely on, using the real client to talk to it.
 * Replies pushed to the queue are used up first, then replies set for a path, and a path with
 * neither gets a 404. The last test destroys the server while a reply is still held back and looks
 * at what the waiting client is told.
 */
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/http_client.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;

// A client that cannot be created is reported as an ordinary failed result, so callers have one
// type to check.
HttpResult fetch(const std::string& url, std::chrono::milliseconds timeout = 20s) {
  auto client = HttpClient::create();
  if (!client) return std::unexpected(HttpFailure{HttpFailure::Kind::Other, client.error()});
  HttpRequest r;
  r.url = url;
  r.timeout = timeout;
  return std::move(*client).send(r);
}

FakeReply with_body(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(FakeHttpServer, ListensOnLoopbackWithSystemPort) {
  FakeHttpServer a;
  FakeHttpServer b;
  EXPECT_NE(a.port(), 0);
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(a.base_url(), "http://127.0.0.1:" + std::to_string(a.port()));
}

TEST(FakeHttpServer, QueuedRepliesComeFirstThenPathReplies) {
  FakeHttpServer server;
  server.set_reply("/p", with_body(200, "by path"));
  server.push_reply(with_body(500, "first"));
  server.push_reply(with_body(201, "second"));
  // The order of the steps matters: the two queued replies go to the first two requests whatever
  // their path, so /other gets 201. Only after that does the reply set for /p show.
  const std::pair<std::string, std::pair<int, std::string>> steps[] = {
      {"/p", {500, "first"}},
      {"/other", {201, "second"}},
      {"/p?q=1", {200, "by path"}},  // the query does not take part in the match
      {"/p", {200, "by path"}},
      {"/unknown", {404, ""}},
  };
  for (const auto& [path, want] : steps) {
    SCOPED_TRACE(path);
    HttpResult r = fetch(server.base_url() + path);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, want.first);
    EXPECT_EQ(r->body.value_or("<failed>"), want.second);
  }
  auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].target, "/p?q=1");
  EXPECT_EQ(got[0].method, "GET");
}

// The destructor must not wait for a delayed or stalled reply, and a client still
// waiting on it sees the connection end instead of a reply.
TEST(FakeHttpServer, StopsWhileRepliesAreHeldBack) {
  const FakeReply::Action actions[] = {FakeReply::Action::Answer, FakeReply::Action::Stall};
  for (auto action : actions) {
    SCOPED_TRACE(static_cast<int>(action));
    auto server = std::make_unique<FakeHttpServer>();
    FakeReply r = with_body(200, "never");
    r.action = action;
    // The head announces 5 body bytes, the length of the text above. With Stall the client gets
    // this head and then waits for bytes that do not come.
    r.content_length = 5;
    if (action == FakeReply::Action::Answer) r.delay = 10min;
    server->set_reply("/slow", r);
    std::string url = server->base_url() + "/slow";
    // The client may wait as long as the reply is delayed, so the end of the server is what ends
    // this request. The URL is captured by value because the server goes away first.
    auto pending = std::async(std::launch::async, [url] { return fetch(url, 10min); });
    while (server->requests().empty()) std::this_thread::sleep_for(5ms);

    // Reached only after the request was recorded, so the server is destroyed while it holds a
    // reply and not before the client connected.
    server.reset();
    HttpResult result = pending.get();

    // A delayed answer has sent no head yet, so the whole request fails. A stalled one has
    // delivered its status, so only the body fails.
    if (action == FakeReply::Action::Answer) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, HttpFailure::Kind::Other);
    } else {
      ASSERT_TRUE(result.has_value());
      ASSERT_FALSE(result->body.has_value());
      EXPECT_EQ(result->body.error().kind, BodyFailure::Kind::Other);
    }
  }
}

}  // namespace
}  // namespace mirelo
