// A dispatcher with the headless shell and every managed state registered, as
// after the start-up, on a database of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/network.h"
#include "base/json_write.h"
#include "platform/headless_shell.h"
#include "support/test_db.h"

namespace mirelo::test {

// A dispatcher with the headless shell and every managed state registered, the
// database state pointing at `db`; and calls that wait for the reply, whether
// the command runs inline or as a task.
class Dispatching {
 protected:
  explicit Dispatching(const std::filesystem::path& db) {
    ctx_.states.register_db(DbState{db});
    ctx_.states.register_watcher(std::make_shared<WatcherState>());
    ctx_.states.register_peek(std::make_shared<PeekState>());
    ctx_.states.register_attachment(std::make_shared<PetAttachmentHandle>());
    network_enabled.store(true);
  }
  ~Dispatching() {
    runtime_.shutdown();
    network_enabled.store(false);
  }

  // nullopt when the name is not a command (the responder was not called).
  std::optional<InvokeReply> invoke(std::string_view name, InvokeBody body, std::string_view label = "main") {
    auto reply = std::make_shared<std::promise<InvokeReply>>();
    auto answered = reply->get_future();
    InvokeRequest request{std::string(name), std::move(body), std::string(label)};
    bool found =
        invoke_handler(ctx_, std::move(request), [reply](InvokeReply r) { reply->set_value(std::move(r)); });
    if (!found) {
      EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
      return std::nullopt;
    }
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return std::nullopt;
    }
    return answered.get();
  }

  InvokeReply call(std::string_view name, Json args = Json::object(), std::string_view label = "main") {
    auto reply = invoke(name, std::move(args), label);
    if (!reply) return std::unexpected(Json("<not found>"));
    return *reply;
  }

  // The reply as one line: "ok <json>" or "err <json>".
  std::string outcome(std::string_view name, Json args = Json::object(), std::string_view label = "main") {
    InvokeReply r = call(name, std::move(args), label);
    return r ? "ok " + write_json(*r) : "err " + write_json(r.error());
  }

  // The error text of a reply that must fail; "" when it succeeded.
  std::string error_text(std::string_view name, Json args = Json::object(), std::string_view label = "main") {
    InvokeReply r = call(name, std::move(args), label);
    if (r) return "";
    return r.error().is_string() ? r.error().get<std::string>() : write_json(r.error());
  }

  Runtime runtime_;
  HeadlessShell shell_;
  AppContext ctx_{shell_, runtime_};
};

struct WithTestDb {
  TestDb db_;
};

// The dispatcher on a fresh database with the base schema.
class DispatchTest : public ::testing::Test, public WithTestDb, public Dispatching {
 protected:
  DispatchTest() : Dispatching(db_.path()) {}
};

}  // namespace mirelo::test
