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

// For column additions that may already have happened: the error is dropped.
inline void exec_ignoring_error(Connection& tx, std::string_view sql) { (void)tx.exec(sql); }

}  // namespace mirelo
