#include "imagegen/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "base/log.h"
#include "base/random.h"
#include "deepseek/client.h"
#include "imagegen/settings.h"

namespace mirelo {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Writes the whole file or removes what was written: a failed job leaves no file.
std::expected<void, std::string> write_image_file(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::unexpected(errno_text(err));
  }
  return {};
}

}  // namespace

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
  const std::filesystem::path folder = run.db.parent_path() / run.folder;

  for (const auto& job : run.jobs) {
    std::error_code ignored;  // a missing folder shows up when the file is written
    std::filesystem::create_directories(folder, ignored);

    auto image = generate_image(config, job.prompt, run.request_timeout);
    if (!image) {
      log_error(run.tag, "生图失败(#{}): {}", job.id, image.error());
      report(job.id, std::nullopt, "failed");
      continue;
    }
    const std::string file_name = fmt::format("ai-{}.{}", new_uuid_v4(), image->extension);
    const std::string image_path = fmt::format("{}/{}", run.folder, file_name);
    if (auto w = write_image_file(folder / file_name, image->bytes); !w) {
      log_error(run.tag, "图片落盘失败: {}", w.error());
      report(job.id, std::nullopt, "failed");
      continue;
    }
    report(job.id, image_path, "done");
  }
}

}  // namespace mirelo
