/*
 * Builds a throwaway database and reads or writes its app_meta rows with plain SQL. The
 * constructor points the machine-id lookup at its own file before it creates the schema, and the
 * destructor withdraws that override. Failures in the constructor and the raw helpers are thrown,
 * so a test stops at the cause.
 */
#include "support/test_db.h"

#include <fstream>
#include <stdexcept>

#include "db/connection.h"
#include "db/pool.h"
#include "db/schema.h"
#include "platform/secret_store.h"

namespace mirelo::test {

CloseIdleAtEnd::~CloseIdleAtEnd() { close_idle_connections(db); }

// Both other members are built from dir_, which is declared first. Destruction runs in reverse, so
// XDG_CONFIG_HOME is restored before the folder is deleted.
TestDb::TestDb()
    : config_home_("XDG_CONFIG_HOME", (dir_.path() / "config").string()), db_(dir_.path() / "mirelo.db") {
  set_machine_id("0123456789abcdef0123456789abcdef");
  if (auto r = init_schema(db_); !r) throw std::runtime_error("init_schema: " + r.error());
  close_idle_connections(db_);
}

TestDb::~TestDb() { set_machine_id_files_for_test(std::nullopt); }

std::filesystem::path TestDb::key_file() const {
  return dir_.path() / "config" / "com.mirelo.desktop" / "secret.key";
}

void TestDb::set_machine_id(std::string_view id) {
  auto file = dir_.path() / "machine-id";
  // The unnamed stream closes at the end of this statement, so the id is in the file before the
  // path is handed over.
  std::ofstream(file, std::ios::trunc) << id << "\n";
  set_machine_id_files_for_test(std::vector<std::filesystem::path>{file});
}

std::optional<std::string> TestDb::raw_meta(std::string_view key) const {
  CloseIdleAtEnd closed{db_};
  auto conn = open_db(db_);
  if (!conn) throw std::runtime_error(conn.error());
  auto stmt = conn->prepare("SELECT value FROM app_meta WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) throw std::runtime_error(conn->error_text());
  auto row = stmt->step();
  if (!row) throw std::runtime_error(row.error());
  if (!*row) return std::nullopt;
  return stmt->column_text(0);
}

void TestDb::put_raw_meta(std::string_view key, std::string_view value) const {
  CloseIdleAtEnd closed{db_};
  auto conn = open_db(db_);
  if (!conn) throw std::runtime_error(conn.error());
  auto stmt = conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)");
  if (!stmt || !stmt->bind_all(key, value) || !stmt->run()) throw std::runtime_error(conn->error_text());
}

}  // namespace mirelo::test
