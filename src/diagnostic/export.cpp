/*
 * Collects facts about the installation into five texts and packs them into one ZIP. The export
 * checks the database, opens the output folder, gathers the texts in memory, writes the archive
 * under a partial name and renames it. The readers of the schema, settings and counts each open
 * their own connection. A failure to read the schema or settings ends the export, while a missing
 * schema version or an uncountable table is shown by a marker value.
 */
#include "diagnostic/export.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "app/config.h"
#include "backup/export_dir.h"
#include "base/files.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/time.h"
#include "base/zip.h"
#include "crash/report.h"
#include "db/connection.h"
#include "db/install_id.h"
#include "db/meta.h"
#include "deepseek/content_policy.h"
#include "platform/asset_scope.h"
#include "platform/paths.h"

namespace mirelo {

namespace {

#include "diagnostic/texts.inc"

constexpr std::string_view kDbFileName = "mirelo.db";
constexpr std::string_view kFolderName = "diagnostics";
constexpr std::string_view kOsName = "linux";
// These names go into the SQL text as they stand, so the list may hold plain table identifiers
// only. A table that cannot be counted shows as -1 in stats.json.
constexpr std::array<std::string_view, 6> kCountedTables = {"chat_history", "long_term_memory", "quip_pool",
                                                            "npc_profiles", "offline_events", "moments"};

// fmt::runtime turns off the compile-time check, so the arguments of a call must match the
// placeholders of its form; a form that asks for more than it gets throws fmt::format_error.
template <class... Args>
std::string text(std::string_view form, Args&&... args) {
  return fmt::format(fmt::runtime(form), std::forward<Args>(args)...);
}

std::string first_chars_then_dots(std::string_view value) { return std::string(cut_chars(value, 8)) + "..."; }

std::string info_json(bool data_dir_exists, const std::string& install_id, const std::string& schema_version) {
  Json info = {
      {"app_data_dir_exists", data_dir_exists},
      {"app_version", app_config().version},
      {"generated_at", now_rfc3339()},
      {"install_id", first_chars_then_dots(install_id)},
      {"os_version", kOsName},
      {"platform", kReportPlatform},
      {"toolchain_version", "unknown"},
      {"schema_version", schema_version},
  };
  return write_json_pretty_sorted(info);
}

std::expected<Connection, std::string> open(const std::filesystem::path& db) {
  auto conn = open_db(db);
  if (!conn) return std::unexpected(text(kOpenFailed, conn.error()));
  return conn;
}

// The step texts of one query: preparing it, running it, reading a later row.
struct QueryTexts {
  std::string_view prepare, query, row;
};

// Runs `sql` and hands each row to `on_row`.  The first step runs the query;
// a failure of a later one is a row that could not be read.
template <class OnRow>
std::expected<void, std::string> each_row(Connection& conn, std::string_view sql, const QueryTexts& texts,
                                          OnRow on_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(text(texts.prepare, stmt.error()));
  for (bool first = true;; first = false) {
    auto more = stmt->step();
    if (!more) return std::unexpected(text(first ? texts.query : texts.row, more.error()));
    if (!*more) return {};
    on_row(*stmt);
  }
}

std::expected<std::string, std::string> schema_dump(const std::filesystem::path& db) {
  auto conn = open(db);
  if (!conn) return std::unexpected(conn.error());
  std::string out = text(kDumpTitle) + "\n" + text(kDumpGeneratedAt, now_rfc3339()) + "\n\n";
  // Reads definitions, not table rows. SQLite leaves `sql` NULL for the indexes it makes by
  // itself, and the name test drops its internal tables; the fixed order keeps dumps of equal
  // schemas comparable.
  auto rows = each_row(*conn,
                       "SELECT type, name, sql FROM sqlite_master "
                       "WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY type, name",
                       {kSchemaPrepare, kSchemaQuery, kSchemaRow}, [&](Statement& row) {
                         out += text(kDumpObject, row.column_text(0), row.column_text(1));
                         out += '\n';
                         out += row.column_text(2);
                         // SQLite stores the statement without its closing semicolon.
                         out += ";\n\n";
                       });
  if (!rows) return std::unexpected(rows.error());
  return out;
}

std::expected<std::string, std::string> redacted_settings(const std::filesystem::path& db) {
  auto conn = open(db);
  if (!conn) return std::unexpected(conn.error());
  Json settings = Json::object();
  // Keys are the table's primary key, so members are appended without the
  // per-key search of operator[] (quadratic over a thousand settings).
  auto& members = settings.get_ref<Json::object_t&>();
  auto rows = each_row(*conn, "SELECT key, value FROM app_meta ORDER BY key",
                       {kMetaPrepare, kMetaQuery, kMetaRow}, [&](Statement& row) {
                         std::string key = row.column_text(0);
                         // The key is moved only after redact_setting_value has answered; a row it
                         // gives nothing for is left out, name and value alike.
                         if (auto shown = redact_setting_value(key, row.column_text(1)))
                           members.emplace_back(std::move(key), std::move(*shown));
                       });
  if (!rows) return std::unexpected(rows.error());
  return write_json_pretty_sorted(settings);
}

std::expected<std::string, std::string> row_counts(const std::filesystem::path& db) {
  auto conn = open(db);
  if (!conn) return std::unexpected(conn.error());
  Json stats = Json::object();
  for (std::string_view table : kCountedTables) stats[std::string(table)] = count_table_rows(*conn, table);
  return write_json_pretty_sorted(stats);
}

struct Entry {
  std::string_view name;
  std::string data;
};

// The archive as `name` in the folder `dir`; `shown` names it in the texts.
std::expected<void, std::string> write_archive(int dir, const std::string& name, const std::filesystem::path& shown,
                                               const std::array<Entry, 5>& entries) {
  auto zip = zip_writer_create_at(dir, name);
  if (!zip) return std::unexpected(text(kZipCreate, path_text_lossy(shown), zip.error()));
  ZipEntryOptions options;
  options.unix_mode = 0644;
  options.mtime = static_cast<std::time_t>(unix_seconds(now()));
  for (const Entry& e : entries) {
    auto added = zip_writer_add_bytes(*zip, e.name, e.data, options);
    if (!added)
      return std::unexpected(
          text(added.error().step == ZipStep::write_data ? kZipData : kZipEntry, e.name, added.error().text));
  }
  // Finishing writes the directory at the end of the ZIP, without which readers cannot list the
  // entries, so a failure here fails the export.
  if (auto done = zip_writer_finish(*zip); !done) return std::unexpected(text(kZipFinish, done.error()));
  return {};
}

}  // namespace

std::string now_rfc3339() { return rfc3339_local(now()); }

std::int64_t count_table_rows(Connection& conn, std::string_view table) {
  // A table name cannot be bound as a parameter, so it is formatted into the statement.
  auto stmt = conn.prepare(fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!stmt) return -1;
  auto row = stmt->step();
  // COUNT(*) yields one row even for an empty table, so no row is a failure too, and an empty
  // table's 0 stays distinct from -1.
  if (!row || !*row) return -1;
  return stmt->column_int64(0);
}

std::optional<std::string> redact_setting_value(std::string_view key, std::string_view value) {
  if (content_policy_hit(PolicyScope::ReleaseResidue, key)) return std::nullopt;
  // Strips the per-OC prefix so one rule covers both key forms: "oc7:birthday_md" is judged as
  // "birthday_md". The policy test above sees the full key.
  std::size_t colon = key.find(':');
  std::string_view base = colon == std::string_view::npos ? key : key.substr(colon + 1);

  // Masked whatever the value, even an empty one, so the archive does not show whether it was set.
  if (base == "api_key" || base == "cloud_token" || base == "image_api_key" || base == "cloud_email" ||
      base == "birthday_md" || base == "custom_prompt")
    return std::string(kRedacted);
  // Only the scheme is kept, as a host, user name and password may follow it: with "socks5" the
  // separator is found at 6, so nine characters stay. A value without a scheme shows as dots, and
  // an empty one stays empty.
  if (base == "proxy_url") {
    std::size_t scheme = value.find("://");
    if (scheme != std::string_view::npos) return std::string(value.substr(0, scheme + 3)) + "...";
    return value.empty() ? "" : "...";
  }
  if (base == kInstallIdKey) return value.empty() ? "..." : first_chars_then_dots(value);
  // Keeps the file name and hides the folders, which can name the user: "a/b/model.vrm" keeps
  // "model.vrm". Both kinds of separator count, and a path that ends in one has no name left to
  // show.
  if (base == "vrm_model_path") {
    if (value.empty()) return "";
    std::size_t cut = value.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? value : value.substr(cut + 1);
    if (last.empty()) return std::string(kRedactedPath);
    return "<...>/" + std::string(last);
  }
  // Other settings appear as stored, so a new one with a secret or personal value needs its own
  // case above.
  return std::string(value);
}

std::expected<std::string, std::string> export_diagnostic(AppContext&) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(text(kNoDataDir, dir.error()));
  return export_diagnostic_in(*dir);
}

std::expected<std::string, std::string> export_diagnostic_in(const std::filesystem::path& app_data) {
  const std::filesystem::path db = app_data / kDbFileName;
  std::error_code ec;
  // Tested before the output folder is opened, so a data folder without a database gains no empty
  // diagnostics folder.
  if (!std::filesystem::exists(std::filesystem::symlink_status(db, ec)))
    return std::unexpected(text(kNoDatabase, path_text_lossy(db)));
  const TimePoint started = now();
  const std::filesystem::path folder = app_data / kFolderName;
  const std::string name = fmt::format("diagnostic_{}.zip", format_local(started, kStampFmt));
  const std::filesystem::path archive = folder / name;
  // A linked folder is refused as a failed write: it would lead outside.
  auto dir = open_data_folder(app_data, kFolderName, true);
  if (!dir && dir.error().linked()) return std::unexpected(text(kZipCreate, path_text_lossy(archive), dir.error().text));
  if (!dir) return std::unexpected(text(kMkdirFailed, path_text_lossy(folder), dir.error().text));

  std::string install_id = read_or_make_install_id(db, "diagnostic");
  auto stored_version = get_meta(db, "schema_version");
  std::string schema_version = stored_version && *stored_version ? **stored_version : "unknown";
  std::string info = info_json(std::filesystem::exists(app_data, ec), install_id, schema_version);

  // The texts are complete before the archive is begun, so a failed read leaves no file to remove.
  auto schema = schema_dump(db);
  if (!schema) return std::unexpected(schema.error());
  auto settings = redacted_settings(db);
  if (!settings) return std::unexpected(settings.error());
  auto stats = row_counts(db);
  if (!stats) return std::unexpected(stats.error());

  // Written aside and renamed: a failed export leaves no partial archive and
  // keeps an earlier one of the same name.
  const std::string partial = name + ".part";
  // The folder's descriptor, not its path, is used here and in the rename, so both act on the
  // folder opened above even if the path changes meanwhile.
  auto written = write_archive(dir->get(), partial, folder / partial,
                               {{{"info.json", std::move(info)},
                                 {"schema_dump.txt", std::move(*schema)},
                                 {"settings_redacted.json", std::move(*settings)},
                                 {"stats.json", std::move(*stats)},
                                 {"recent_logs.txt", std::string(kLogsNote)}}});
  if (!written) return std::unexpected(written.error());
  // Nonzero is the errno value of the failed rename; its message is reported once the partial file
  // is removed.
  if (int err = publish_rename(dir->get(), partial, dir->get(), name)) {
    ::unlinkat(dir->get(), partial.c_str(), 0);
    return std::unexpected(text(kZipFinish, std::generic_category().message(err)));
  }
  return path_text_lossy(archive);
}

}  // namespace mirelo
