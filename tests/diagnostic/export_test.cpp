// The diagnostic archive: its entries and their form, the masking of settings,
// the schema dump and the counts, and that no planted secret leaves the machine.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fstream>
#include <sstream>

#include "app/dispatch_fixture.h"
#include "base/json_read.h"
#include "base/zip.h"
#include "db/connection.h"
#include "db/meta.h"
#include "diagnostic/export.h"
#include "support/migration_db.h"
#include "support/time_env.h"
#include "support/zip_fixtures.h"

namespace mirelo::test {
namespace {

namespace texts {
#include "diagnostic/texts.inc"
}

const char* const kEntries[] = {"info.json", "schema_dump.txt", "settings_redacted.json", "stats.json",
                                "recent_logs.txt"};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> read_entries(const std::filesystem::path& archive) {
  auto zip = zip_reader_open(archive);
  EXPECT_TRUE(zip) << (zip ? "" : zip.error());
  std::map<std::string, std::string> out;
  if (!zip) return out;
  for (const auto& e : zip->entries) out[e.name] = *zip_reader_read(*zip, e.name, 1 << 24);
  return out;
}

// A data folder with a database at the current schema version; the secret key
// and machine id stay in the test's own folder (TestDb's environment).
class DiagnosticTest : public ::testing::Test {
 protected:
  DiagnosticTest() { std::filesystem::copy_file(migrated_template(), db()); }
  std::filesystem::path db() const { return data_ / "mirelo.db"; }
  const std::filesystem::path& data_dir() const { return data_.path(); }
  void put(std::string_view key, std::string_view value) const {
    auto stored = set_meta(db(), key, value);
    ASSERT_TRUE(stored) << key << ": " << stored.error();
  }
  // A row as an old or imported database may hold it, past set_meta's checks.
  void put_raw(std::string_view key, std::string_view value) const {
    CloseIdleAtEnd closed{db()};
    auto conn = open_db(db());
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("INSERT OR REPLACE INTO app_meta (key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt && stmt->bind_all(key, value) && stmt->run());
  }
  // Exports and answers the archive's entries by name.
  std::map<std::string, std::string> export_entries() {
    auto path = export_diagnostic_in(data_dir());
    EXPECT_TRUE(path) << (path ? "" : path.error());
    if (!path) return {};
    archive_ = *path;
    return read_entries(*path);
  }

  TestDb secrets_home_;
  TempDir data_;
  std::filesystem::path archive_;
};

TEST_F(DiagnosticTest, ArchiveHoldsFiveDeflateEntriesWithUtcTimesAndSortedJson) {
  ScopedTimeZone zone("Asia/Shanghai");
  // 2026-03-14 01:30:05.250 UTC, 09:30:05.250 in Shanghai.
  ScopedClock clock(TimePoint(std::chrono::milliseconds(1773451805250)));
  exec(db(), "DELETE FROM app_meta; DELETE FROM quip_pool;");
  put("install_id", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  put("schema_version", "42");
  put("zeta", "last");
  put("Alpha", "line\nbreak");

  auto entries = export_entries();
  EXPECT_EQ(archive_, data_dir() / "diagnostics" / "diagnostic_20260314_093005.zip");
  EXPECT_FALSE(std::filesystem::exists(archive_.string() + ".part"));

  CentralDirectory dir = parse_archive(read_file(archive_));
  ASSERT_EQ(dir.entries.size(), std::size(kEntries));
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& e = dir.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, kEntries[i]);
    EXPECT_EQ(e.method, 8u);
    EXPECT_EQ(e.external_attrs >> 16, 0100644u);
    EXPECT_EQ(e.dos_date, ((2026u - 1980u) << 9) | (3u << 5) | 14u);  // UTC calendar fields
    EXPECT_EQ(e.dos_time, (1u << 11) | (30u << 5) | (5u / 2));
  }

  EXPECT_EQ(entries["info.json"],
            "{\n"
            "  \"app_data_dir_exists\": true,\n"
            "  \"app_version\": \"0.2.2\",\n"
            "  \"generated_at\": \"2026-03-14T09:30:05.250+08:00\",\n"
            "  \"install_id\": \"0f1e2d3c...\",\n"
            "  \"os_version\": \"linux\",\n"
            "  \"platform\": \"linux-x86_64\",\n"
            "  \"schema_version\": \"42\",\n"
            "  \"toolchain_version\": \"unknown\"\n"
            "}");
  EXPECT_EQ(entries["stats.json"],
            "{\n"
            "  \"chat_history\": 0,\n"
            "  \"long_term_memory\": 0,\n"
            "  \"moments\": 0,\n"
            "  \"npc_profiles\": 0,\n"
            "  \"offline_events\": 0,\n"
            "  \"quip_pool\": 0\n"
            "}");
  EXPECT_EQ(entries["recent_logs.txt"], texts::kLogsNote);
  EXPECT_EQ(entries["settings_redacted.json"],
            "{\n"
            "  \"Alpha\": \"line\\nbreak\",\n"
            "  \"install_id\": \"0f1e2d3c...\",\n"
            "  \"schema_version\": \"42\",\n"
            "  \"zeta\": \"last\"\n"
            "}");
}

TEST_F(DiagnosticTest, SchemaDumpIsTheMasterTableInItsOrder) {
  ScopedClock clock(TimePoint(std::chrono::seconds(1773451805)));
  exec(db(), "CREATE VIEW v_last AS SELECT 1; CREATE TRIGGER t_a AFTER INSERT ON app_meta BEGIN SELECT 1; END;");
  auto entries = export_entries();

  std::string expected = "-- mirelo.db schema dump (no data)\n-- generated_at: " + now_rfc3339() + "\n\n";
  auto conn = open_db(db());
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
      "ORDER BY type, name");
  ASSERT_TRUE(stmt);
  std::vector<std::string> types;
  while (*stmt->step()) {
    expected += fmt::format("-- [{}] {}\n{};\n\n", stmt->column_text(0), stmt->column_text(1), stmt->column_text(2));
    if (types.empty() || types.back() != stmt->column_text(0)) types.push_back(stmt->column_text(0));
  }
  EXPECT_EQ(entries["schema_dump.txt"], expected);
  EXPECT_EQ(types, (std::vector<std::string>{"index", "table", "trigger", "view"}));
  EXPECT_EQ(entries["schema_dump.txt"].find("sqlite_"), std::string::npos);
}

TEST(DiagnosticMasking, EachKeyByItsBase) {
  struct Case {
    std::string key, value;
    std::optional<std::string> shown;
  };
  const std::string redacted(texts::kRedacted);
  const Case cases[] = {
      // Secret keys are among the keys the content policy keeps home: left out.
      {"api_key", "enc:abc", std::nullopt},
      {"cloud_token", "", std::nullopt},
      {"oc-2:cloud_token", "enc:abc", std::nullopt},
      {"default:custom_prompt", "my prompt", redacted},
      {"oc-2:birthday_md", "03-14", redacted},
      {"cloud_email", "me@example.com", redacted},
      {"CLOUD_EMAIL", "kept", "kept"},                  // compared exactly
      {"a:b:proxy_url", "socks5://h:1", "socks5://h:1"},  // base key "b:proxy_url"
      {"proxy_url", "socks5://127.0.0.1:1080", "socks5://..."},
      {"proxy_url", "http://user:pw@h:8080/a://b", "http://..."},
      {"proxy_url", "127.0.0.1:8080", "..."},
      {"proxy_url", "", ""},
      {"install_id", "0123456789abcdef", "01234567..."},
      {"install_id", "短id", "短id..."},
      {"install_id", "", "..."},
      {"vrm_model_path", "D:/models/a.vrm", "<...>/a.vrm"},
      {"default:vrm_model_path", "D:\\models\\pet.vrm", "<...>/pet.vrm"},
      {"vrm_model_path", "D:\\models\\", std::string(texts::kRedactedPath)},
      {"vrm_model_path", "pet.vrm", "<...>/pet.vrm"},
      {"vrm_model_path", "", ""},
      {"ai_enabled", "true", "true"},
      {"image_api_key", "enc:xyz", std::nullopt},  // a release-residue key: left out
      {retired_key(), "x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_setting_value(c.key, c.value), c.shown) << c.key << "=" << c.value;
}

TEST_F(DiagnosticTest, NoPlantedSecretLeavesTheMachine) {
  const std::string install_id = "5eC7e70a-0000-4000-8000-5ec7e75ec7e7";
  struct Plant {
    std::string key, value;
    std::vector<std::string> secrets;  // texts that must appear in no entry
  };
  const std::vector<Plant> plants = {
      {"api_key", "sk-SECRET-global-api", {"sk-SECRET-global-api"}},
      {"cloud_token", "tok-SECRET-cloud", {"tok-SECRET-cloud"}},
      {"image_api_key", "img-SECRET-key", {"img-SECRET-key"}},
      {"default:api_key", "sk-SECRET-per-oc", {"sk-SECRET-per-oc"}},
      {"cloud_email", "secret.user@example.com", {"secret.user"}},
      {"default:custom_prompt", "SECRET-PROMPT-TEXT", {"SECRET-PROMPT-TEXT"}},
      {"birthday_md", "07-23-SECRET", {"07-23-SECRET"}},
      {"oc-2:birthday_md", "11-02-SECRET", {"11-02-SECRET"}},
      {"proxy_url", "socks5://proxyuser:SECRETPASS@10.9.8.7:1080", {"proxyuser", "SECRETPASS", "10.9.8.7"}},
      {"oc-2:proxy_url", "bob:SECRETPASS2@10.1.2.3:8080", {"SECRETPASS2", "10.1.2.3"}},
      {"vrm_model_path", "/home/SECRETUSER/models/pet.vrm", {"SECRETUSER"}},
      {"default:vrm_model_path", "C:\\Users\\SECRETWIN\\pets\\", {"SECRETWIN"}},
      {"install_id", install_id, {install_id.substr(8)}},
  };
  for (const Plant& p : plants) put(p.key, p.value);
  // A legacy plain row of an encrypted key, and the retired key.
  put_raw("oc-3:cloud_token", "tok-SECRET-plain-legacy");
  put_raw("oc-9:" + retired_key(), "RETIRED-SECRET");  // the bare key is refused by the schema
  std::vector<std::string> secrets = {"tok-SECRET-plain-legacy", "RETIRED-SECRET"};
  for (const Plant& p : plants) secrets.insert(secrets.end(), p.secrets.begin(), p.secrets.end());
  // The stored (encrypted) forms must not leave either.
  for (const char* key : {"api_key", "cloud_token", "image_api_key"}) {
    auto stored = meta(db(), key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("SECRET"), std::string::npos) << key << " is stored in clear";
    secrets.push_back(*stored);
  }

  auto entries = export_entries();
  ASSERT_EQ(entries.size(), std::size(kEntries));
  int hits = 0;
  for (const auto& [name, data] : entries)
    for (const std::string& s : secrets)
      if (data.find(s) != std::string::npos) {
        ++hits;
        ADD_FAILURE() << name << " holds " << s;
      }
  EXPECT_EQ(hits, 0);
  // The masked rows are there, masked.
  auto settings = parse_json(entries["settings_redacted.json"]);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["cloud_email"], texts::kRedacted);
  EXPECT_EQ((*settings)["oc-2:birthday_md"], texts::kRedacted);
  EXPECT_EQ((*settings)["default:vrm_model_path"], texts::kRedactedPath);
  EXPECT_FALSE(settings->contains("api_key"));
  EXPECT_EQ((*settings)["oc-2:proxy_url"], "...");
  EXPECT_EQ((*settings)["proxy_url"], "socks5://...");
  EXPECT_EQ((*settings)["install_id"], "5eC7e70a...");
  EXPECT_FALSE(settings->contains("image_api_key"));
  EXPECT_FALSE(settings->contains("oc-9:" + retired_key()));
}

TEST_F(DiagnosticTest, InstallIdIsMadeWhenMissingOrBlank) {
  for (const char* stored : {"", " \t\u3000"}) {
    SCOPED_TRACE(stored);
    put("install_id", stored);
    auto entries = export_entries();
    auto id = get_meta(db(), "install_id");
    ASSERT_TRUE(id && *id);
    EXPECT_EQ((*id)->size(), 36u);
    auto info = parse_json(entries["info.json"]);
    auto settings = parse_json(entries["settings_redacted.json"]);
    ASSERT_TRUE(info && settings);
    EXPECT_EQ((*info)["install_id"], (*id)->substr(0, 8) + "...");
    EXPECT_EQ((*settings)["install_id"], (*id)->substr(0, 8) + "...");
  }
}

TEST_F(DiagnosticTest, MissingTablesCountMinusOneAndEmptySettingsAreBraces) {
  exec(db(), "DROP TABLE moments");
  exec(db(), "INSERT INTO chat_history (user_id, role, content) VALUES ('default', 'user', 'hi')");
  auto entries = export_entries();
  auto stats = parse_json(entries["stats.json"]);
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["moments"], -1);
  EXPECT_EQ((*stats)["chat_history"], 1);

  // A table that stays empty, even of the install id the export stores.
  exec(db(), "DELETE FROM app_meta; CREATE TRIGGER keep_empty AFTER INSERT ON app_meta BEGIN DELETE FROM app_meta; END;");
  entries = export_entries();
  EXPECT_EQ(entries["settings_redacted.json"], "{}");
}

TEST_F(DiagnosticTest, FailuresLeaveNoArchiveAndKeepAnEarlierOne) {
  ScopedClock clock(TimePoint(std::chrono::seconds(1773451805)));
  auto first = export_diagnostic_in(data_dir());
  ASSERT_TRUE(first);
  const std::string before = read_file(*first);

  // The same second, a failing export: the earlier archive stays as it was.
  exec(db(), "DROP TABLE app_meta");
  auto failed = export_diagnostic_in(data_dir());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with(fmt::format(fmt::runtime(texts::kMetaPrepare), ""))) << failed.error();
  EXPECT_EQ(read_file(*first), before);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir() / "diagnostics")) files += e.exists();
  EXPECT_EQ(files, 1u);

  // No database: no archive and no folder.
  TempDir empty;
  auto missing = export_diagnostic_in(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format(fmt::runtime(texts::kNoDatabase), (empty.path() / "mirelo.db").string()));
  EXPECT_FALSE(std::filesystem::exists(empty.path() / "diagnostics"));
}

class DiagnosticCommandTest : public DispatchTest {};

TEST_F(DiagnosticCommandTest, TheCommandUsesTheDataFolder) {
  TempDir home;
  EnvOverride data_home("XDG_DATA_HOME", home.path().string());
  const auto folder = home.path() / "com.mirelo.desktop";
  EXPECT_EQ(error_text("export_diagnostic"),
            fmt::format(fmt::runtime(texts::kNoDatabase), (folder / "mirelo.db").string()));
  EXPECT_FALSE(std::filesystem::exists(folder / "diagnostics"));

  std::filesystem::copy_file(db_.path(), folder / "mirelo.db");
  InvokeReply reply = call("export_diagnostic");
  ASSERT_TRUE(reply);
  std::string path = reply->get<std::string>();
  EXPECT_TRUE(path.starts_with((folder / "diagnostics" / "diagnostic_").string())) << path;
  EXPECT_EQ(read_entries(path).size(), std::size(kEntries));
}

}  // namespace
}  // namespace mirelo::test
