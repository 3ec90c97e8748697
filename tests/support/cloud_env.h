// A test world for code that talks to the cloud service: a fresh database whose
// `cloud_base_url` points at a scripted fake server, and the network flag on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http_server.h"
#include "support/test_db.h"

namespace mirelo::test {

// Sets the process-wide network flag for the scope and puts back the old value.
class ScopedNetworkFlag {
 public:
  explicit ScopedNetworkFlag(bool on);
  ~ScopedNetworkFlag();
  ScopedNetworkFlag(const ScopedNetworkFlag&) = delete;
  ScopedNetworkFlag& operator=(const ScopedNetworkFlag&) = delete;

 private:
  bool previous_;
};

struct CloudEnv {
  CloudEnv();  // network on, cloud_base_url = the fake server

  // Stores a login as the login command does (the token encrypted).
  void login(std::string_view token = "tok-1", std::string_view email = "me@example.com") const;
  // get_meta; nullopt when unset.  Throws on a database error.
  std::optional<std::string> meta(std::string_view key) const;
  void set(std::string_view key, std::string_view value) const;

  const std::filesystem::path& db() const { return test_db.path(); }

  TestDb test_db;
  FakeHttpServer server;
  ScopedNetworkFlag network{true};
};

FakeReply answer(int status, std::string body = {}, std::vector<FakeHeader> headers = {});
// A 200 answer of the model relay: {"content": text}.
FakeReply model_answer(const std::string& text);
// Status and headers, then the body never comes.
FakeReply stalled_body(int status);
// Declares more bytes than it sends, then closes.
FakeReply short_body(int status, std::string body);
// Closes without a byte.
FakeReply no_answer();
// Answers only after `delay`.
FakeReply late(std::chrono::milliseconds delay, int status = 200, std::string body = {});

// The client time-out a table case runs with: short where the answer is meant to
// miss it (a stall or a late answer), generous everywhere else so a loaded
// machine never turns a prompt answer into a time-out.
std::chrono::milliseconds timeout_for(const FakeReply& reply);

// Headers in order, without the two the HTTP library adds by itself (Host and
// Content-Length).
using HeaderList = std::vector<std::pair<std::string, std::string>>;
HeaderList sent_headers(const RecordedRequest& request);

}  // namespace mirelo::test
