/*
 * Packs the active OC's history documents into one ZIP of markdown files. The export first
 * collects what can fail early (data folder, OC record, document list, target folder), then fills
 * the archive inside a callback that loads one document at a time. Each document adds its own
 * entry and a line to the index text, which goes in last, once all links are known. The two text
 * helpers make titles fit for file names and for the front matter.
 */
#include "commands/history/export.h"

#include <fmt/core.h>

#include <chrono>

#include "app/file_name.h"
#include "backup/export.h"
#include "backup/export_dir.h"
#include "base/text.h"
#include "base/time.h"
#include "base/zip.h"
#include "db/history.h"
#include "db/meta.h"
#include "db/oc_registry.h"

namespace mirelo {

namespace fs = std::filesystem;

namespace {

#include "commands/history/texts.inc"

constexpr size_t kStemLimit = 60;

std::expected<void, std::string> add_entry(ZipWriter& writer, std::string_view name, std::string_view text,
                                           const ZipEntryOptions& options) {
  auto r = zip_writer_add_bytes(writer, name, text, options);
  if (!r) return std::unexpected(std::move(r.error().text));
  return {};
}

}  // namespace

// Trimming comes after the cleaning and cutting, since either can leave blanks at the ends. The
// view points into `clean`, so the result is copied out before that string goes away.
std::string history_file_stem(std::string_view text) {
  std::string clean = sanitize_file_name(text, kStemLimit);
  std::string_view stem = trim_ws(clean);
  return std::string(stem.empty() ? kUnnamedStem : stem);
}

// Works byte by byte, which is sound for UTF-8 because these three ASCII bytes never occur inside
// a longer character. The title a"b becomes "a\"b", outer quotes included.
std::string quote_front_matter(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return fmt::format("\"{}\"", out);
}

std::expected<std::string, std::string> export_histories_markdown(const AppDataDir& app_data, const fs::path& db,
                                                                  const std::optional<std::string>& target_dir) {
  if (!app_data) return std::unexpected(app_data.error());
  // Read once and used for every query below, so that a switch of the active OC during the export
  // cannot mix two OCs' documents.
  const std::string oc_id = get_active_oc_id(db);
  auto entry = get_oc_registry_entry(db, oc_id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::unexpected(std::string(kNoCurrentOcError));
  auto docs = list_oc_histories(db, oc_id);
  if (!docs) return std::unexpected(docs.error());
  // Refused before a folder is chosen or an archive begun.
  if (docs->empty()) return std::unexpected(std::string(kNothingToExportError));
  auto folder = choose_export_folder(*app_data, target_dir);
  if (!folder) return std::unexpected(folder.error());

  const fs::path archive =
      *folder / fmt::format(kHistoryArchiveName, history_file_stem((*entry)->display_name), format_local(now(), kStampFmt));
  ZipEntryOptions options;
  options.unix_mode = 0644;
  options.mtime = std::chrono::system_clock::to_time_t(now());

  auto written = write_archive_then_rename(*app_data, archive, [&](ZipWriter& writer, const fs::path&) -> std::expected<void, std::string> {
    std::string index = fmt::format(kHistoryIndexHeading, (*entry)->display_name);
    for (size_t i = 0; i < docs->size(); ++i) {
      // The list was read earlier, so a document may have been deleted since; that ends the whole
      // export instead of leaving a gap.
      auto doc = get_oc_history(db, oc_id, (*docs)[i].id);
      if (!doc) return std::unexpected(doc.error());
      if (!*doc) return std::unexpected(std::string(kDocumentVanishedError));
      const HistoryDoc& d = **doc;
      // The number keeps entry names apart when titles share a stem: two documents titled "A" give
      // "01-A.md" and "02-A.md". The hundredth simply gets three digits.
      const std::string name = fmt::format("{:02}-{}.md", i + 1, history_file_stem(d.title));
      const std::string text = fmt::format(kHistoryEntryTemplate, quote_front_matter(d.title),
                                           quote_front_matter(d.summary), quote_front_matter(d.updated_at), d.body);
      if (auto r = add_entry(writer, name, text, options); !r) return r;
      index += fmt::format(kHistoryIndexLink, d.title, name);
      if (std::string_view summary = trim_ws(d.summary); !summary.empty())
        index += fmt::format(kHistoryIndexSummary, summary);
      index += '\n';
    }
    return add_entry(writer, "index.md", index, options);
  });
  if (written) return path_text_lossy(archive);
  // Failures to create or publish the archive get the export's own wording; fill and finish
  // errors, among them the callback's texts above, pass through as they are.
  switch (written.error().step) {
    case ArchiveStep::create:
    case ArchiveStep::publish:
      return std::unexpected(fmt::format(kHistoryCreateFailed, written.error().text));
    case ArchiveStep::fill:
    case ArchiveStep::finish:
      break;
  }
  return std::unexpected(std::move(written.error().text));
}

}  // namespace mirelo
