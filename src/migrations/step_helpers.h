// Statement helpers the numbered steps share.  They add nothing to the SQL they are
// given, so a step still executes exactly the text written in it.
#pragma once

#include <string>
#include <string_view>

#include "db/query.h"
#include "migrations/steps.h"

namespace mirelo {

// Runs one statement with its arguments bound to ?1, ?2, ... to its end.
template <typename... Args>
StepResult run_bound(Connection& tx, std::string_view sql, const Args&... args) {
  auto changed = exec_bound(tx, sql, args...);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

// For column additions that may already have happened: a column that exists is
// no failure.  Any other error (a full disk, an I/O error, a locked file) fails
// the step, or the version would move past a column that is missing for good.
inline StepResult add_column_if_missing(Connection& tx, std::string_view sql) {
  auto r = tx.exec(sql);
  if (!r && r.error().starts_with("duplicate column name")) return {};
  return r;
}

}  // namespace mirelo
