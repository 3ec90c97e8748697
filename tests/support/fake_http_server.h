// A scripted HTTP/1.1 server on 127.0.0.1 for tests of outside services.
//
// It is written on plain sockets rather than on an HTTP server library because
// tests need what such libraries hide: the request headers in the exact order
// they arrived (a library keeps them in a map sorted by name), and answers that
// break on purpose (a head without its body, a body cut short, no answer at all).
//
// Every connection carries one request and is closed after the answer.  The
// server records each request before it answers, so a test that waited for its
// client call can look at requests() at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mirelo::test {

struct FakeHeader {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::string method;
  std::string target;                // path and query, as sent
  std::vector<FakeHeader> headers;   // in the order received, bytes as sent
  std::string body;
  std::chrono::steady_clock::time_point received;  // when the whole request had arrived

  // The first value of the named header (name compared without letter case).
  std::optional<std::string> header(std::string_view name) const;
  // The header names in the order received.
  std::vector<std::string> header_names() const;
};

struct FakeReply {
  enum class Action {
    Answer,  // status line, headers, then the body; then close
    Close,   // close the connection without sending a byte
    Stall,   // status line and headers, then hold the connection without sending
             // the body until the client goes away or the server stops
  };
  Action action = Action::Answer;
  int status = 200;
  std::string reason = "Fake";       // sent as is on the status line
  std::vector<FakeHeader> headers;   // sent in this order, bytes as given
  std::string body;
  // Declared Content-Length; more than body.size() makes the answer stop short.
  // Not sent at all when the headers above already hold a Content-Length.
  std::optional<std::size_t> content_length;
  // No Content-Length at all: the body ends with the connection.
  bool omit_content_length = false;
  std::chrono::milliseconds delay{0};  // wait this long before acting
  // Raw bytes sent before the status line, such as interim 1xx answers.
  std::string interim;
};

class FakeHttpServer {
 public:
  FakeHttpServer();   // listening when it returns; throws std::runtime_error if it cannot
  ~FakeHttpServer();  // stops at once, even while a reply is delayed or stalled
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The reply for every request to this path (the target without its query).
  void set_reply(const std::string& path, FakeReply reply);
  // A reply for the next request, whatever its path; queued replies are used
  // in order and before any per-path reply.
  void push_reply(FakeReply reply);
  // Without a queued or per-path reply the server answers 404 with no body.

  // For this path, the reply is computed from the request; it comes after the
  // queued replies and before a per-path reply.  Called on the server's threads.
  using Responder = std::function<FakeReply(const RecordedRequest&)>;
  void set_responder(const std::string& path, Responder responder);

  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  FakeReply reply_for(const RecordedRequest& request);

  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd written once at stop; wakes every wait
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, FakeReply> by_path_;
  std::map<std::string, Responder> responders_;
  std::deque<FakeReply> queue_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;

  std::thread acceptor_;
};

}  // namespace mirelo::test
