/*
 * Writes a picture's outcome into its chat row with one prepared UPDATE, passing a failure of any
 * step back to the caller.
 */
#include "imagegen/status_writers.h"

#include "db/connection.h"

namespace mirelo {

std::expected<void, std::string> set_chat_image(Connection& conn, std::string_view oc_id, std::int64_t message_id,
                                                std::optional<std::string_view> image_path, std::string_view status) {
  auto stmt =
      conn.prepare("UPDATE chat_history SET image_path = ?1, image_status = ?2 WHERE user_id = ?3 AND id = ?4");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto bound = image_path ? stmt->bind(1, *image_path) : stmt->bind_null(1);
  if (!bound) return bound;
  if (auto b = stmt->bind(2, status); !b) return b;
  if (auto b = stmt->bind(3, oc_id); !b) return b;
  if (auto b = stmt->bind(4, message_id); !b) return b;
  return stmt->run();
}

}  // namespace mirelo
