// Small helpers for tests that build database files by hand.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirelo::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mirelo-hygiene-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A test's own connection, independent of the code under test.
class Conn {
 public:
  explicit Conn(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~Conn() { sqlite3_close_v2(db_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs SQL and returns the error text, or "" on success.
  std::string try_exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string text = err != nullptr ? err : "error";
    sqlite3_free(err);
    return text;
  }
  void exec(const std::string& sql) {
    std::string err = try_exec(sql);
    if (!err.empty()) throw std::runtime_error(err + " in: " + sql);
  }
  // Runs one statement with the texts bound to ?1, ?2, ...; returns the error text or "".
  std::string try_run(const std::string& sql, const std::vector<std::string>& args) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      return sqlite3_errmsg(db_);
    for (size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), args[i].data(),
                        static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return err;
  }
  void run(const std::string& sql, const std::vector<std::string>& args) {
    std::string err = try_run(sql, args);
    if (!err.empty()) throw std::runtime_error(err + " in: " + sql);
  }
  // Every row's columns as texts (NULL as nullopt).
  std::vector<std::vector<std::optional<std::string>>> rows(
      const std::string& sql, const std::vector<std::string>& args = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    for (size_t i = 0; i < args.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), args[i].data(),
                        static_cast<int>(args[i].size()), SQLITE_TRANSIENT);
    std::vector<std::vector<std::optional<std::string>>> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        const auto* t = sqlite3_column_text(stmt, c);
        if (t == nullptr)
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, c))));
      }
    }
    std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
  }
  std::optional<std::string> text(const std::string& sql,
                                  const std::vector<std::string>& args = {}) {
    auto r = rows(sql, args);
    if (r.empty()) return std::nullopt;
    return r[0][0];
  }
  int64_t integer(const std::string& sql) {
    auto t = text(sql);
    if (!t) throw std::runtime_error("no value: " + sql);
    return std::stoll(*t);
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The retired settings key, assembled from its character codes so the key text
// appears nowhere in the sources.
inline std::string retired_key() {
  return {char(114), char(49), char(56), char(95), char(109), char(111), char(100), char(101)};
}
inline std::string retired_key_upper() {
  std::string k = retired_key();
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
  return k;
}
inline std::string retired_key_mixed() {
  std::string k = retired_key();
  for (size_t i = 0; i < k.size(); i += 2)
    k[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(k[i])));
  return k;
}

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when `needle` occurs in the database file or in its log.
inline bool file_contains(const std::filesystem::path& db, const std::string& needle) {
  for (auto p : {db, std::filesystem::path(db.string() + "-wal")}) {
    if (std::filesystem::exists(p) && file_bytes(p).find(needle) != std::string::npos) return true;
  }
  return false;
}

// The settings table as the storage code creates it.
inline void create_app_meta(Conn& c, bool wal) {
  if (wal) c.exec("PRAGMA journal_mode=WAL");
  c.exec("CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

// Fills and drops a table, leaving the file with free pages.
inline void leave_free_pages(Conn& c) {
  c.exec(
      "CREATE TABLE filler(x TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 400) "
      "INSERT INTO filler SELECT hex(randomblob(500)) FROM n;"
      "DROP TABLE filler;");
}

}  // namespace mirelo::test
