#include "imagegen/jobs.h"

#include <fmt/core.h>

#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "deepseek/client.h"
#include "imagegen/settings.h"
#include "platform/asset_scope.h"

namespace mirelo {

void run_image_jobs(const ImageJobRun& run) {
  // A status writer that fails is ignored: the row stays pending for the sweep.
  auto report = [&](std::int64_t id, std::optional<std::string_view> path, std::string_view status) {
    (void)run.write_status(run.db, run.oc_id, id, path, status);
  };

  if (auto ai = ensure_ai_enabled(run.db); !ai) {
    for (const auto& job : run.jobs) report(job.id, std::nullopt, "failed");
    log_error(run.tag, "生图跳过: {}", ai.error());
    return;
  }
  const ImageGenConfig config = load_image_gen_config(run.db);
  for (const auto& job : run.jobs) {
    // A folder that cannot be made, or is a link leading outside, shows up when
    // the file is written.
    auto folder = open_data_folder(run.db.parent_path(), run.folder, true);

    auto image = generate_image(config, job.prompt, run.request_timeout);
    if (!image) {
      log_error(run.tag, "生图失败(#{}): {}", job.id, image.error());
      report(job.id, std::nullopt, "failed");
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
      report(job.id, std::nullopt, "failed");
      continue;
    }
    report(job.id, image_path, "done");
  }
}

}  // namespace mirelo
