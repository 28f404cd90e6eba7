# FLAC bytes written by hand, for the sound tests and the FLAC benchmark alike (which
# may be built without the tests).
include_guard(GLOBAL)
add_library(kovani_flac_bytes STATIC ${CMAKE_CURRENT_LIST_DIR}/FlacBytes.cpp)
target_include_directories(kovani_flac_bytes PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(kovani_flac_bytes PRIVATE ${KOVANI_WARNINGS})
