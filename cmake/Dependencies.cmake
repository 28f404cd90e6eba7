# Libraries from Debian's packages; nothing is downloaded.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(RapidJSON CONFIG REQUIRED)
find_package(ZLIB REQUIRED)

# Debian's JUCE has its bundled codecs removed: they come from the system.
pkg_check_modules(KOVANI_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

# GLib's GIO moves entries to the user's Trash with the freedesktop layout.
pkg_check_modules(KOVANI_GIO REQUIRED IMPORTED_TARGET gio-2.0)

if(NOT TARGET RapidJSON::RapidJSON)
    add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
    set_target_properties(RapidJSON::RapidJSON PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
endif()

if(KOVANI_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(KOVANI_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
