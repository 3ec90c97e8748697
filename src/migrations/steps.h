// The numbered schema steps.  Each runs inside the runner's open transaction on its
// connection and never begins, commits or rolls back itself; it returns the error
// of the first statement that failed, and the runner rolls the whole step back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "db/connection.h"

namespace mirelo {

using StepResult = std::expected<void, std::string>;
using StepFn = StepResult (*)(Connection& tx);

// One row of the step table.  `version` is what the database carries once the
// step has committed; the numbers are stored in users' files and never change.
struct MigrationStep {
  const char* description;
  int32_t version;
  StepFn run;
};

// Every step in ascending version order.  There is no row for version 1 (the base
// schema) and none for 31.
std::span<const MigrationStep> migration_steps();

StepResult migrate_v02(Connection& tx);
StepResult migrate_v03(Connection& tx);
StepResult migrate_v04(Connection& tx);
StepResult migrate_v05(Connection& tx);
StepResult migrate_v06(Connection& tx);
StepResult migrate_v07(Connection& tx);
StepResult migrate_v08(Connection& tx);
StepResult migrate_v09(Connection& tx);
StepResult migrate_v10(Connection& tx);
StepResult migrate_v11(Connection& tx);
StepResult migrate_v12(Connection& tx);
StepResult migrate_v13(Connection& tx);
StepResult migrate_v14(Connection& tx);
StepResult migrate_v15(Connection& tx);
StepResult migrate_v16(Connection& tx);
StepResult migrate_v17(Connection& tx);
StepResult migrate_v18(Connection& tx);
StepResult migrate_v19(Connection& tx);
StepResult migrate_v20(Connection& tx);
StepResult migrate_v21(Connection& tx);
StepResult migrate_v22(Connection& tx);
StepResult migrate_v23(Connection& tx);
StepResult migrate_v24(Connection& tx);
StepResult migrate_v25(Connection& tx);
StepResult migrate_v26(Connection& tx);
StepResult migrate_v27(Connection& tx);
StepResult migrate_v28(Connection& tx);
StepResult migrate_v29(Connection& tx);
StepResult migrate_v30(Connection& tx);
StepResult migrate_v32(Connection& tx);
StepResult migrate_v33(Connection& tx);

// The two map-chunk tables whose height data step 21 rewrites.  Only these names
// ever reach the SQL text.
enum class ChunkTable { kMapChunks, kMapChunksBackup };
const char* chunk_table_name(ChunkTable table);

// Rewrites every 1024-byte heights BLOB (one signed byte per cell) as 2048 bytes
// (the same heights as signed 16-bit little-endian); 2048-byte rows stay as they
// are and any other length stops the step.
StepResult reencode_heights(Connection& tx, ChunkTable table);

}  // namespace mirelo
