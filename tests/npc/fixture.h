// The dispatcher over a database at the current schema version whose cloud
// address is a fake server, logged in; and small SQL helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch_fixture.h"
#include "db/meta.h"
#include "support/cloud_env.h"
#include "support/fake_http_server.h"
#include "support/migration_db.h"

namespace mirelo::test {

class NpcDispatchTest : public DispatchTest {
 protected:
  NpcDispatchTest() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db().string() + suffix);
    std::filesystem::copy_file(migrated_template(), db());
    set("cloud_base_url", server_.base_url());
    set("cloud_token", "tok-1");
    set("cloud_email", "me@example.com");
  }

  const std::filesystem::path& db() const { return db_.path(); }
  void set(std::string_view key, std::string_view value) const { ASSERT_TRUE(set_meta(db(), key, value)); }
  void sql(std::string_view text) const { exec(db(), text); }
  std::optional<std::string> text(std::string_view q) const { return query_text(db(), q); }
  int64_t count(std::string_view q) const { return query_int(db(), q); }

  // The model's next reply.
  void model_says(const std::string& content) {
    Json body = Json::object();
    body["content"] = content;
    server_.push_reply(answer(200, write_json(body)));
  }

  FakeHttpServer server_;
};

}  // namespace mirelo::test
