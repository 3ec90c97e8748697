// Picture runs: the pictures of one chat reply or one set of moments, drawn one
// after another, saved under the caller's folder beside the database, and each
// outcome written once into the caller's row through its status writer.  The
// user may delete the OC while a picture is drawn: the run looks her up before
// each request and in the transaction of each write, and once she is gone it
// ends without a further request, write or file.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagegen/requests.h"

namespace mirelo {

class Connection;

struct ImageJob {
  std::int64_t id = 0;  // the caller's row that will show the picture
  std::string prompt;   // the scene description
};

// Stores one job's outcome on the run's connection, inside the transaction that
// has just found the OC registered: "done" with the relative image path, or
// "failed" with none.
using ImageStatusWriter = std::function<std::expected<void, std::string>(
    Connection& conn, std::string_view oc_id, std::int64_t job_id, std::optional<std::string_view> image_path,
    std::string_view status)>;

struct ImageJobRun {
  std::filesystem::path db;
  std::string oc_id;
  std::vector<ImageJob> jobs;  // handled in this order
  std::string folder;          // beside the database file: "chat_images" or "moments"
  ImageStatusWriter write_status;
  std::string tag;             // starts each log line: "chat" or "moments"
  std::chrono::milliseconds request_timeout = kImageTimeout;
};

// Runs the jobs one by one; the status writer is called once per job, in job
// order, while the OC is registered.  Found gone (before a job's request or at
// its write) the run logs one line and ends: the jobs left get no request and
// no write, and a picture already on disk for the job is removed.  Blocks (up
// to the time-out per job); callers start it as a task of its own and do not
// wait.
void run_image_jobs(const ImageJobRun& run);

}  // namespace mirelo
