# Compiler launcher, sanitizers and warnings shared by every target.

find_program(KOVANI_CCACHE ccache)
if(KOVANI_CCACHE)
    # juce_core uses __DATE__ and __TIME__; without time_macros ccache never hits it.
    # The others let ccache cache precompiled headers and the sources that use them.
    set(KOVANI_CCACHE_SLOPPINESS pch_defines,time_macros,include_file_mtime,include_file_ctime)
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${KOVANI_CCACHE_SLOPPINESS} ${KOVANI_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=${KOVANI_CCACHE_SLOPPINESS} ${KOVANI_CCACHE})
endif()

if(KOVANI_SANITIZE AND KOVANI_TSAN)
    message(FATAL_ERROR "KOVANI_SANITIZE and KOVANI_TSAN cannot be combined.")
endif()

if(KOVANI_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KOVANI_FUZZ needs clang: configure with CC=clang CXX=clang++.")
    endif()
    if(KOVANI_TSAN)
        message(FATAL_ERROR "KOVANI_FUZZ and KOVANI_TSAN cannot be combined.")
    endif()
    # Every library is instrumented for coverage; only the harnesses link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(KOVANI_SANITIZE ON)
endif()

if(KOVANI_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(KOVANI_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(KOVANI_FUZZ)
    # Recoverable so that tests/fuzz/ubsan.supp can name the one finding inside a
    # system header; the harnesses run with halt_on_error=1, so every other one stops them.
    add_compile_options(-fsanitize-recover=pointer-overflow)
endif()

# Warnings for the project's own code only; JUCE is compiled without them.
set(KOVANI_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Full debug information costs about a third of the compile time. The shipped
# sources keep it; JUCE, the test instrument, the tests and the benchmarks get
# line tables only, which still give backtraces with functions, files and lines.
# Configure with -DKOVANI_FULL_DEBUG_INFO=ON to step through those in a debugger.
option(KOVANI_FULL_DEBUG_INFO "Full debug information also for JUCE, tests and benchmarks" OFF)
if(KOVANI_FULL_DEBUG_INFO)
    set(KOVANI_LIGHT_DEBUG_INFO)
else()
    set(KOVANI_LIGHT_DEBUG_INFO $<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
