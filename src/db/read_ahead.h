// A connection for one long scan that reads most pages of the database file in
// file order (the map overview reads thousands of one-page rows).  SQLite reads
// the file one page per call; this connection reads it in large windows and
// serves the pages from memory, which on a machine where a read call is dear
// costs a small part of the calls.
//
// A window never outlives the read transaction it was read in: it is dropped
// whenever the connection takes or releases a lock (of the file or of the
// write-ahead log's shared memory), and on every write.  Within one read
// transaction the file's pages that the transaction reads cannot change (a
// checkpoint writes back no frame newer than the oldest reader's view), so
// every page served is the one a plain connection would have read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "db/connection.h"

namespace mirelo {

// Opens the database file like open_db_file (same open flags and busy
// time-out, no journal-mode statement, not pooled) through the read-ahead
// layer, with a small page cache (128 KiB).  Meant for reading; the caller
// closes it when the scan is done.
std::expected<Connection, std::string> open_db_read_ahead(const std::filesystem::path& path);

}  // namespace mirelo
