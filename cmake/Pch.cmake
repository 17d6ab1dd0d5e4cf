# Precompiled headers. Parsing juce_gui_basics alone cost about 11 s of CPU
# for every source that includes it, and GoogleTest's headers a fifth of a
# test source's time. A compiler takes a precompiled header only when it was
# built with the same options and macros as the source that uses it, so there
# is one for each kind of target:
# - libraries (-fPIC, optimised) and test executables (-fPIE, unoptimised in
#   the test builds) need their own;
# - Poco's interface defines _FILE_OFFSET_BITS, _XOPEN_SOURCE and more, which
#   the system headers read, so a header made without them is refused by a
#   source that links Poco. g++ always defines _GNU_SOURCE, which turns all of
#   them on already, so every C++ source gets them below: one header then
#   serves both (a precompiled header costs about 40 s of CPU in the test build).
# Once every folder is added, each test executable, and each static library
# that links JUCE, reuses the header made for its kind. A source with options of
# its own (COMPILE_OPTIONS) parses its headers as before.

if(SUITE_PCH)
    add_compile_definitions(
        $<$<COMPILE_LANGUAGE:CXX>:_REENTRANT>
        $<$<COMPILE_LANGUAGE:CXX>:_THREAD_SAFE>
        $<$<COMPILE_LANGUAGE:CXX>:_LARGEFILE64_SOURCE>
        $<$<COMPILE_LANGUAGE:CXX>:_FILE_OFFSET_BITS=64>
        $<$<COMPILE_LANGUAGE:CXX>:_XOPEN_SOURCE=500>)
endif()

set(SUITE_JUCE_PCH_HEADERS
    <juce_gui_basics/juce_gui_basics.h>
    <juce_audio_devices/juce_audio_devices.h>)

# suite_pch_target(<name> LIBRARY|TEST [JUCE])
function(suite_pch_target name)
    cmake_parse_arguments(ARG "LIBRARY;TEST;JUCE" "" "" ${ARGN})
    set(headers)
    set(deps suite_warnings)
    if(ARG_TEST)
        add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/suite_test_pch.cpp)
        list(APPEND headers <gtest/gtest.h>)
        list(APPEND deps GTest::gtest)
        suite_unoptimised_in_test_builds(${name})
    else()
        add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/tests/suite_pch_empty.cpp)
    endif()
    if(ARG_JUCE)
        list(APPEND headers ${SUITE_JUCE_PCH_HEADERS})
        list(APPEND deps juce::static_modules)
    endif()
    target_link_libraries(${name} PRIVATE ${deps})
    target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# Whether <target> links <library> (a target name), through any chain of
# dependencies; the answers are kept for the whole configuration.
function(suite_links target library out)
    set(key SUITE_LINKS_${library}_${target})
    get_property(known GLOBAL PROPERTY ${key} SET)
    if(known)
        get_property(answer GLOBAL PROPERTY ${key})
        set(${out} ${answer} PARENT_SCOPE)
        return()
    endif()
    set_property(GLOBAL PROPERTY ${key} FALSE)  # cycles end here
    suite_direct_deps(${target} deps LINKED_ONLY)
    set(answer FALSE)
    foreach(dep IN LISTS deps)
        if(dep STREQUAL library)
            set(answer TRUE)
            break()
        endif()
        # Imported targets too: Poco::Net and Poco::Data bring Poco::Foundation.
        suite_links(${dep} ${library} dep_answer)
        if(dep_answer)
            set(answer TRUE)
            break()
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY ${key} ${answer})
    set(${out} ${answer} PARENT_SCOPE)
endfunction()

function(suite_use_precompiled_headers)
    if(NOT SUITE_PCH)
        return()
    endif()
    suite_pch_target(suite_juce_pch LIBRARY JUCE)
    suite_pch_target(suite_test_pch_juce TEST JUCE)
    suite_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        if(target MATCHES "^(juce_static|suite_juce_pch.*|suite_test_pch.*|suite_test_main.*)$")
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
        suite_links(${target} juce_static juce)
        set(pch)
        if(type STREQUAL "EXECUTABLE" AND reused STREQUAL "suite_test_pch")
            set(pch suite_test_pch)
            if(juce)
                string(APPEND pch _juce)
            endif()
        elseif(type STREQUAL "STATIC_LIBRARY" AND juce)
            set(pch suite_juce_pch)
        endif()
        if(NOT pch)
            continue()
        endif()
        set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${pch})
        get_target_property(sources ${target} SOURCES)
        get_target_property(dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            get_source_file_property(options ${dir}/${source} DIRECTORY ${dir} COMPILE_OPTIONS)
            if(options)
                set_source_files_properties(${dir}/${source} DIRECTORY ${dir}
                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
        endforeach()
    endforeach()
endfunction()
