#pragma once

// Paths in the build (programs, drivers, screenshot folders) that tests and
// benchmarks use, by the names CMake gives them (suite_test_paths in
// cmake/TestPaths.cmake). They live in one generated source instead of in
// macros on each test source's command line, so a test source compiles the
// same in any checkout folder and the compiler cache serves it to a fresh clone.
const char* suite_test_path(const char* key);
