/*
 * Builds the surroundings for cloud tests: a database pointing at the fake server, a network flag
 * restored at scope end, and scripted replies that succeed, stall, break off or come late. Tests
 * pair a reply with its matching timeout and compare the headers the server recorded.
 */
#include "support/cloud_env.h"

#include <stdexcept>
#include <strings.h>

#include "app/network.h"
#include "base/json_write.h"
#include "db/meta.h"

namespace mirelo::test {

// The old value is read before the new one is stored, so nested scopes unwind correctly.
ScopedNetworkFlag::ScopedNetworkFlag(bool on) : previous_(network_enabled.load()) { network_enabled.store(on); }
ScopedNetworkFlag::~ScopedNetworkFlag() { network_enabled.store(previous_); }

CloudEnv::CloudEnv() { set("cloud_base_url", server.base_url()); }

void CloudEnv::login(std::string_view token, std::string_view email) const {
  set("cloud_token", token);
  set("cloud_email", email);
}

std::optional<std::string> CloudEnv::meta(std::string_view key) const {
  auto value = get_meta(db(), key);
  // Throwing keeps a database error apart from an unset key, which returns nullopt.
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

void CloudEnv::set(std::string_view key, std::string_view value) const {
  if (auto r = set_meta(db(), key, value); !r) throw std::runtime_error(r.error());
}

FakeReply answer(int status, std::string body, std::vector<FakeHeader> headers) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

FakeReply model_answer(const std::string& text) { return answer(200, write_json(Json{{"content", text}})); }

FakeReply stalled_body(int status) {
  FakeReply r;
  r.action = FakeReply::Action::Stall;
  r.status = status;
  // The promised 100 bytes keep the client waiting for a body.
  r.content_length = 100;
  return r;
}

FakeReply short_body(int status, std::string body) {
  FakeReply r;
  r.status = status;
  // The length is taken before the body is moved away; 50 extra bytes make a 10-byte body claim
  // 60.
  r.content_length = body.size() + 50;
  r.body = std::move(body);
  return r;
}

FakeReply no_answer() {
  FakeReply r;
  r.action = FakeReply::Action::Close;
  return r;
}

FakeReply late(std::chrono::milliseconds delay, int status, std::string body) {
  FakeReply r = answer(status, std::move(body));
  r.delay = delay;
  return r;
}

std::chrono::milliseconds timeout_for(const FakeReply& reply) {
  using namespace std::chrono_literals;
  // A late reply has to be delayed by more than this second for the client to miss it.
  if (reply.action == FakeReply::Action::Stall || reply.delay.count() > 0) return 1000ms;
  return 20s;
}

HeaderList sent_headers(const RecordedRequest& request) {
  HeaderList out;
  for (const auto& h : request.headers)
    if (strcasecmp(h.name.c_str(), "Host") != 0 && strcasecmp(h.name.c_str(), "Content-Length") != 0)
      out.emplace_back(h.name, h.value);
  return out;
}

}  // namespace mirelo::test
