// Where the programs and fixtures built beside the tests live.  Only the one
// source file behind these carries build-tree paths, so every other test file
// compiles to the same object in any checkout and the compiler cache serves it.
#pragma once

namespace mirelo::test {

const char* headless_program();    // mirelo-headless
const char* desktop_program();     // mirelo, the desktop program
const char* probe_program();       // mirelo-probe, the desktop program with probe pages
const char* shell_probe_program(); // mirelo-shell-probe, the desktop shell alone with pages of its own
const char* pet_probe_program();   // mirelo-pet-probe, the desktop program with its pet window switched on
const char* asset_fixture_dir();   // tests/assets/fixture in the source tree
const char* test_source_dir();     // tests/ in the source tree

}  // namespace mirelo::test
