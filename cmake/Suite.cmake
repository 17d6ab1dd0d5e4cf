# Helpers every folder uses, so that a folder's CMakeLists.txt stays a few lines.
include(GoogleTest)

# Warnings for the project's own code (never applied to JUCE's sources).
# The build is kept free of warnings: in the test builds every warning in our
# code stops it, so a new one is fixed where it appears instead of scrolling
# past. A Release build only prints them, so that a newer compiler's new
# warnings never keep anyone from building the programs.
set(suite_werror_default OFF)
if(SUITE_SANITIZE OR SUITE_TSAN)
    set(suite_werror_default ON)
endif()
option(SUITE_WERROR "Treat warnings in the project's own code as errors" ${suite_werror_default})
add_library(suite_warnings INTERFACE)
target_compile_options(suite_warnings INTERFACE
    -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
    -Winvalid-pch)
if(SUITE_WERROR)
    target_compile_options(suite_warnings INTERFACE -Werror)
endif()
# GCC 12 inlines std::string's concatenation and copies at -O1 and above and
# then reports bounds it cannot see as exceeded: `std::string("x") + name`
# alone raises -Warray-bounds, -Wstringop-overflow or -Wrestrict inside
# libstdc++ (GCC bugs 105329, 105545, 105651, fixed in GCC 13). Which of our
# lines trip it changes with every inlining decision, so rewriting them one by
# one never ends. The AddressSanitizer build, whose instrumentation keeps
# GCC from those inlinings, keeps the three warnings and also catches a real
# out-of-bounds access when the tests run; the optimised builds without it
# (Release, ThreadSanitizer) leave them out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT SUITE_SANITIZE)
    target_compile_options(suite_warnings INTERFACE
        -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
endif()

# suite_library(<name> [STATIC|SHARED|INTERFACE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#               [INCLUDE <dir>])
# The folder's "include" directory (or the folder itself) is the library's door.
function(suite_library name)
    cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "INCLUDE" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
    if(ARG_INTERFACE)
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    else()
        set(kind STATIC)
        if(ARG_SHARED)
            set(kind SHARED)
        endif()
        add_library(${name} ${kind} ${ARG_SOURCES})
        set(scope PUBLIC)
        target_link_libraries(${name} PRIVATE suite_warnings ${ARG_PRIVATE_DEPS})
        if(ARG_SHARED)
            set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden)
        endif()
    endif()
    if(ARG_INCLUDE)
        target_include_directories(${name} ${scope} ${ARG_INCLUDE})
    elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
        target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR}/include)
    else()
        target_include_directories(${name} ${scope} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    target_link_libraries(${name} ${scope} ${ARG_PUBLIC_DEPS})
    target_compile_features(${name} ${scope} cxx_std_20)
endfunction()

# In the test builds, test and benchmark sources compile unoptimised: the
# code under test lives in the libraries, which keep their optimisation, and
# optimising the many expanded assertions took a third of the whole build.
# A test source that does heavy work itself sets its own -O2 (source options
# come last on the command line). For the same reason the test sources are not
# instrumented for undefined behaviour (the libraries are): the checks around
# every expanded assertion doubled a test source's compile time.
# AddressSanitizer stays, so a test's own memory errors are still caught.
function(suite_unoptimised_in_test_builds name)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        target_compile_options(${name} PRIVATE -O0)
        if(SUITE_SANITIZE)
            target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
        endif()
    endif()
endfunction()

# The test executables whose cases run threads against each other: rings,
# recorder, player, transport manager, parameter jobs, server, settings store,
# thread and event primitives, the simulated driver. They carry the label
# "threaded" and are what a ThreadSanitizer build (SUITE_TSAN) builds and runs.
set(SUITE_THREADED_TESTS
    platform_registry_tests platform_threads_tests platform_asio_sim_tests platform_win32_tests platform_devsim_tests
    signal_lock_tests dsp_buffers_tests dsp_dsdfile_tests platform_discburn_tests player_export_disc_tests
    support_thread_tests studio_engine_dsdbuffer_tests studio_engine_recorder_tests
    studio_engine_player_tests studio_engine_manager_tests studio_engine_manager_device_tests
    studio_engine_asio_tests player_app_params_tests player_app_server_tests
    studio_gui_tests studio_gui_transport_tests player_library_tests player_device_tests
    studio_gui_views_tests
    player_engine_players_tests studio_app_export_tests player_parameters_actions_tests
    player_engine_recorders_tests asio_2ch_tests player_parameters_menus_tests
    player_parameters_songlist_tests player_parameters_songinfo_tests asio_ex_tests
    player_library_jobs_tests player_export_tests player_parameters_export_tests player_parameters_exportholder_tests
    player_ui_tests service_tests control_panel_tests)

# suite_test(<name> SOURCES ... DEPS ... [JUCE_MAIN] [RUN_SERIAL] [SHARDS <n> | PER_CASE]
#            [LABELS ...])
# JUCE_MAIN: use the test main that prepares JUCE for windows under Xvfb.
# RUN_SERIAL: the cases run alone (real-time tests that must not share the CPU).
# SHARDS: the executable's cases are split over <n> CTest tests (GoogleTest's
# sharding), so that a long executable does not hold the whole run up.
# PER_CASE: every case runs in a process of its own (cases that start the
# program itself, or leave process-wide state behind by design).
# Otherwise CTest runs the executable whole (or a shard of it) as one test:
# one process start per executable rather than per case, which with the
# sanitizers' start-up cost made up a large part of the suite's run time.
# Every test process starts with its own empty settings folder (see
# tests/suite_test_main.cpp). Run one case by hand with --gtest_filter.
function(suite_test name)
    cmake_parse_arguments(ARG "JUCE_MAIN;RUN_SERIAL;PER_CASE;PRIVATE_DISPLAY" "SHARDS" "SOURCES;DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set(test_main suite_test_main)
    if(ARG_JUCE_MAIN)
        set(test_main suite_test_main_juce)
    endif()
    target_link_libraries(${name} PRIVATE suite_warnings ${ARG_DEPS} ${test_main} GTest::gtest GTest::gmock)
    suite_unoptimised_in_test_builds(${name})
    if(SUITE_PCH)
        target_precompile_headers(${name} REUSE_FROM suite_test_pch)
    endif()
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(name IN_LIST SUITE_THREADED_TESTS)
        list(APPEND ARG_LABELS threaded)
    endif()
    # Tests that open windows, or start programs that do, each get an X display
    # of their own (tests/suite_private_display.h).
    set(environment)
    if(ARG_JUCE_MAIN OR ARG_PRIVATE_DISPLAY)
        list(APPEND environment SUITE_PRIVATE_DISPLAY=1)
    endif()
    if(ARG_PER_CASE)
        set(properties)
        if(environment)
            list(APPEND properties ENVIRONMENT "${environment}")
        endif()
        if(ARG_LABELS)
            list(APPEND properties LABELS "${ARG_LABELS}")
        endif()
        if(ARG_RUN_SERIAL)
            list(APPEND properties RUN_SERIAL TRUE)
        endif()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
            PROPERTIES ${properties})
        return()
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 1)
    endif()
    set(tests)
    if(ARG_SHARDS EQUAL 1)
        add_test(NAME ${name} COMMAND ${name})
        if(environment)
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
        endif()
        list(APPEND tests ${name})
    else()
        math(EXPR last "${ARG_SHARDS} - 1")
        foreach(shard RANGE ${last})
            add_test(NAME ${name}.${shard} COMMAND ${name})
            set(shard_environment ${environment} GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${shard})
            set_tests_properties(${name}.${shard} PROPERTIES ENVIRONMENT "${shard_environment}")
            list(APPEND tests ${name}.${shard})
        endforeach()
    endif()
    foreach(test IN LISTS tests)
        set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        if(ARG_LABELS)
            set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
        endif()
        if(ARG_RUN_SERIAL)
            set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
endfunction()

# suite_benchmark(<name> SOURCES ... DEPS ...): Google Benchmark executables,
# never registered with CTest; run them on purpose from a Release build.
function(suite_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE suite_warnings ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
    # The suite's shared helpers (tests/) serve the benchmarks too.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    suite_unoptimised_in_test_builds(${name})
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so that a library
# folder can grow by subfolders without anyone editing its parent.
function(suite_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# suite_threaded_tests: one target that builds every threaded test executable.
# Called once every folder is added; a name in SUITE_THREADED_TESTS that no
# folder defines stops the configuration rather than going untested.
function(suite_threaded_tests_target)
    add_custom_target(suite_threaded_tests)
    foreach(test IN LISTS SUITE_THREADED_TESTS)
        if(NOT TARGET ${test})
            message(FATAL_ERROR "SUITE_THREADED_TESTS names ${test}, which no folder defines")
        endif()
        add_dependencies(suite_threaded_tests ${test})
    endforeach()
endfunction()

# `name` becomes a launcher for the program target `name`-bin beside it: a
# small static executable that blocks SIGTERM and SIGINT with its first
# instruction and executes the program, so that a stop that comes while the
# program's shared libraries load and initialise waits for the program to take
# it. It is built without the sanitizers (they cannot link statically) and
# depends on the program, so building `name` builds both.
function(platform_stop_signals_held_from_start name)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/platform/threads/launcher/HeldStart.c)
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS -O2)
    set_property(TARGET ${name} PROPERTY LINK_OPTIONS -static -Wl,-e,heldStartEntry)
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE OFF)
    add_dependencies(${name} ${name}-bin)
endfunction()
