#include "imagegen/jobs.h"

#include <cerrno>

#include <fmt/core.h>
#include <unistd.h>

#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "db/oc_registry.h"
#include "deepseek/client.h"
#include "imagegen/settings.h"
#include "platform/asset_scope.h"

namespace mirelo {

namespace {

// Writes a job's outcome in the transaction that looks the OC up; false, after
// the one line, once she is gone.  Any other failed write is ignored: the row
// stays pending for the sweep.
bool report(const ImageJobRun& run, std::int64_t id, std::optional<std::string_view> path, std::string_view status) {
  auto written = write_while_oc_exists(
      run.db, run.oc_id, [&](Connection& conn) { return run.write_status(conn, run.oc_id, id, path, status); });
  return !ends_for_gone_oc(written, run.tag, run.oc_id);
}

// A picture whose row went with its OC: no delete lists it any more.
void remove_unshown(const ImageJobRun& run, int folder_fd, const std::string& file_name) {
  if (::unlinkat(folder_fd, file_name.c_str(), 0) == 0) return;
  log_error(run.tag, "删除图片文件失败 {}: {}", (run.db.parent_path() / run.folder / file_name).string(),
            errno_text(errno));
}

}  // namespace

void run_image_jobs(const ImageJobRun& run) {
  if (auto ai = ensure_ai_enabled(run.db); !ai) {
    for (const auto& job : run.jobs)
      if (!report(run, job.id, std::nullopt, "failed")) return;
    log_error(run.tag, "生图跳过: {}", ai.error());
    return;
  }
  const ImageGenConfig config = load_image_gen_config(run.db);
  for (const auto& job : run.jobs) {
    if (oc_gone(run.db, run.oc_id, run.tag)) return;
    // A folder that cannot be made, or is a link leading outside, shows up when
    // the file is written.
    auto folder = open_data_folder(run.db.parent_path(), run.folder, true);

    auto image = generate_image(config, job.prompt, run.request_timeout);
    if (!image) {
      log_error(run.tag, "生图失败(#{}): {}", job.id, image.error());
      if (!report(run, job.id, std::nullopt, "failed")) return;
      continue;
    }
    const std::string file_name = fmt::format("ai-{}.{}", new_uuid_v4(), image->extension);
    const std::string image_path = fmt::format("{}/{}", run.folder, file_name);
    // Written aside and renamed: a failed job leaves no file, and no name that
    // is already there (another hard link included) is written through.
    auto w = folder ? write_file_replacing_at(folder->get(), file_name, image->bytes)
                    : std::expected<void, std::string>(std::unexpected(folder.error().text));
    if (!w) {
      log_error(run.tag, "图片落盘失败: {}", w.error());
      if (!report(run, job.id, std::nullopt, "failed")) return;
      continue;
    }
    if (!report(run, job.id, image_path, "done")) return remove_unshown(run, folder->get(), file_name);
  }
}

}  // namespace mirelo
