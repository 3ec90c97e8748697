// The table of work that outlives its command: each row starts one job for an
// OC, the model holds the job's first request, the OC is deleted while it
// waits, then the answer is let go.  The job must store nothing of hers and ask
// the model nothing more.  The rows live beside the code they start
// (gone_oc_*_test.cpp, one INSTANTIATE_TEST_SUITE_P each); the test itself is
// in gone_oc_jobs_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "memory/fixture.h"

namespace mirelo::test {

// A database with a fake model service whose first request to `held_path`
// waits until release(); every other request is answered at once.  Each
// answer is `answer` (a reply that, stored, would leave rows behind).
struct GoneOcEnv : MemoryEnv {
  GoneOcEnv(std::string held_path, FakeReply answer);
  ~GoneOcEnv();

  // True once the held request has arrived (waits up to 20 s).
  bool wait_until_asked();
  // Lets the held request have its answer.
  void release();
  // The requests that came after the held one, of any path.
  std::vector<RecordedRequest> requests_after_held() const;

  // Creates an OC through create_oc; the id.
  std::string make_oc(const std::string& name) const;

 private:
  std::promise<void> asked_;
  std::shared_future<void> asked_future_;
  std::promise<void> released_;
  std::shared_future<void> released_future_;
  mutable std::mutex mutex_;
  bool held_ = false;
  std::size_t held_index_ = 0;  // its place among the server's requests
};

// What the database and the data folder hold of one OC: for every column of
// every table that names an OC (user_id, oc_id, author_id, member_id, src_id,
// dst_id, oc_a, oc_b), the rows that name her, keyed "table.column"; the
// settings whose key holds her id, keyed "app_meta"; the picture files, keyed
// "files".  Keys with no row are left out.
std::map<std::string, std::int64_t> footprint_of(const std::filesystem::path& db, const std::string& oc_id);

struct GoneOcJob {
  std::string name;  // the row's name in the test's output: letters, digits, '_'
  std::string held_path = "/chat";
  FakeReply answer;
  // Puts in place what the job needs for `her` (registered, with a persona,
  // not active; `other` is the active OC).
  std::function<void(GoneOcEnv& env, const std::string& her, const std::string& other)> arrange;
  // Runs the job to its end on the calling thread (the test gives it a thread
  // of its own); follow-up tasks it starts go to env.runtime.
  std::function<void(GoneOcEnv& env, const std::string& her)> run;
  // Whether a request after the held one asks for her; by default every one
  // does (a job for one OC asks for no one else).
  std::function<bool(const RecordedRequest& request, const std::string& her)> asks_for_her;
};

inline std::ostream& operator<<(std::ostream& os, const GoneOcJob& job) { return os << job.name; }

struct GoneOcJobs : ::testing::TestWithParam<GoneOcJob> {};

// The row's name as the test shows it.
inline std::string gone_oc_job_name(const ::testing::TestParamInfo<GoneOcJob>& info) { return info.param.name; }

}  // namespace mirelo::test
