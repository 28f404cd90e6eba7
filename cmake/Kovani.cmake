# Helpers for the project's own libraries, executables and tests.

# kovani_add_library(name SOURCES ... [PUBLIC_LINKS ...])
# One static library per source folder; headers are included as "folder/File.h".
function(kovani_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${KOVANI_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# The DISPLAY of every model test: no X server can be named so (a path below a
# device file, with no display number), so neither the framework, which tries ":0.0"
# when DISPLAY is unset, nor a tool a test starts reaches a server beside the test.
set(KOVANI_NO_DISPLAY "/dev/null/no-display")
set(KOVANI_MODEL_TEST_PROPERTIES LABELS model ENVIRONMENT_MODIFICATION "DISPLAY=set:${KOVANI_NO_DISPLAY}")

# kovani_add_test(name SOURCES ... LINKS ... [GUI] [SERIAL])
# Tests that need a display carry the label "gui" and run under Xvfb. SERIAL
# tests run while no other test runs (they need the display's keyboard focus).
function(kovani_add_test name)
    cmake_parse_arguments(ARG "GUI;SERIAL" "TIMEOUT" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KOVANI_WARNINGS} ${KOVANI_LIGHT_DEBUG_INFO})
    target_link_libraries(${name} PRIVATE kovani_test_support ${ARG_LINKS})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_GUI)
        list(APPEND properties LABELS gui)
    else()
        # Model tests never reach a display, also when the whole suite runs under
        # Xvfb (shared by every test of the run) or beside a server on ":0".
        list(APPEND properties ${KOVANI_MODEL_TEST_PROPERTIES})
    endif()
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(ARG_GUI)
        # Only GUI tests: a model test parses far less than the precompiled GUI headers.
        kovani_use_precompiled_headers(kovani_gui_test_pch ${name})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()

# kovani_add_benchmark(name SOURCES ... LINKS ...)
function(kovani_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KOVANI_WARNINGS} ${KOVANI_LIGHT_DEBUG_INFO})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LINKS})
endfunction()

# Precompiled headers: most of a source's compile time goes into parsing JUCE's
# (and GoogleTest's) headers. A donor compiles them once with the flags of a group
# of targets; each target of the group reuses that, so it must share the donor's
# compile options and debug level (GCC ignores a mismatching one, and the build is
# merely slower). Off with -DKOVANI_PRECOMPILED_HEADERS=OFF, e.g. to check includes.
option(KOVANI_PRECOMPILED_HEADERS "Precompile JUCE's headers for the project's libraries and tests" ON)

# kovani_add_precompiled_headers(donor HEADERS ... [OPTIONS ...] [LINKS ...])
function(kovani_add_precompiled_headers donor)
    cmake_parse_arguments(ARG "" "" "HEADERS;OPTIONS;LINKS" ${ARGN})
    if(NOT KOVANI_PRECOMPILED_HEADERS)
        return()
    endif()
    add_library(${donor} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
    target_compile_options(${donor} PRIVATE ${ARG_OPTIONS})
    target_link_libraries(${donor} PRIVATE ${ARG_LINKS})
    target_precompile_headers(${donor} PRIVATE ${ARG_HEADERS})
endfunction()

# kovani_use_precompiled_headers(donor target ...)
function(kovani_use_precompiled_headers donor)
    if(NOT KOVANI_PRECOMPILED_HEADERS)
        return()
    endif()
    foreach(target IN LISTS ARGN)
        target_precompile_headers(${target} REUSE_FROM ${donor})
    endforeach()
endfunction()
