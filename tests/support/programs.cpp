/*
 * Returns strings fixed at build time: each function hands out a macro that the build must define,
 * so a missing definition stops the compilation, not a test.
 */
#include "support/programs.h"

namespace mirelo::test {

const char* headless_program() { return MIRELO_HEADLESS_BIN; }
const char* desktop_program() { return MIRELO_PROGRAM; }
const char* probe_program() { return MIRELO_PROBE_PROGRAM; }
const char* shell_probe_program() { return MIRELO_SHELL_PROBE_PROGRAM; }
const char* pet_probe_program() { return MIRELO_PET_PROBE_PROGRAM; }
const char* asset_fixture_dir() { return MIRELO_ASSET_FIXTURE_DIR; }
const char* test_source_dir() { return MIRELO_TEST_SOURCE_DIR; }

}  // namespace mirelo::test
