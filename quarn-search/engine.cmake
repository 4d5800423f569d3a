# The picker and the workspace scan, on top of the table records and the
# walker. Kept apart from CMakeLists.txt so each part can grow on its own.
pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)

tavro_library(quarn_search
  SOURCES src/file_picker.cc src/shared.cc src/scan.cc src/scan_walk.cc src/scan_paths.cc src/bigram_filter.cc
  DEPS quarn_search_types walk platform_log PkgConfig::LIBGIT2 Threads::Threads)

tavro_test(quarn_search_scan_test
  SOURCES tests/file_picker_test.cc tests/scan_test.cc tests/scan_paths_test.cc tests/scan_fixture.cc
  DEPS quarn_search)
