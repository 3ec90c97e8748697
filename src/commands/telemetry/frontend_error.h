// The front-end's own errors, reported like back-end panics when the user opted in.
#pragma once

#include <optional>
#include <string>

namespace mirelo {

struct AppContext;

// Always answers null: whether a report goes out, and any failure of it, is the
// crash reporter's business (silence or one "[crash]" line).  Waits for the upload.
void report_frontend_error(AppContext& app, const std::string& error_kind, const std::string& error_message,
                           const std::optional<std::string>& stack, const std::optional<std::string>& context);

}  // namespace mirelo
