# Query ranking: constraint filtering, scores, the scoring pass, and sorting
# and paging of results. Globs are matched with RE2.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

tavro_library(quarn_search_ranking
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/glob.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ranking_parallel.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/src/constraints.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/src/score.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/src/sort_paginate.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/src/score_pass.cc
  DEPS quarn_search_types drelm quarn_query_parser platform_log PkgConfig::RE2 PkgConfig::ICU Threads::Threads)

tavro_test(quarn_search_ranking_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ranking_fixture.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/glob_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/glob_differential_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/constraints_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/score_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sort_paginate_test.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/score_pass_test.cc
  DEPS quarn_search_ranking)
