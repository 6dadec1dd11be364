# Tests of the Windows build. Every unit test binary runs under Wine as one
# ctest entry (scripts/wine-run, in the build's own Wine prefix), between a
# set-up entry that creates the prefix and keeps one wineserver up for the
# whole run and a clean-up entry that ends it. The subsystems' CMake files
# call gtest_discover_tests as on Linux; here that adds the binary's entry
# instead of asking every binary for its cases, which under Wine would start
# a Windows process per case.
set(VOXHALL_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)

add_test(NAME windows.wine_start COMMAND ${VOXHALL_WINE_RUN} ${CMAKE_BINARY_DIR} --start)
add_test(NAME windows.wine_stop COMMAND ${VOXHALL_WINE_RUN} ${CMAKE_BINARY_DIR} --stop)
set_tests_properties(windows.wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine)

# gtest_discover_tests(<target> [options...]): the options of GoogleTest's
# function are accepted and ignored, but PROPERTIES TIMEOUT is kept.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "DISCOVERY_TIMEOUT;DISCOVERY_MODE" "PROPERTIES" ${ARGN})
  add_test(NAME ${target} COMMAND ${VOXHALL_WINE_RUN} ${CMAKE_BINARY_DIR} $<TARGET_FILE:${target}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600 LABELS windows)
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
