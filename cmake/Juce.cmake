# Debian's JUCE, compiled once into kovani_juce, a static library that the
# app, the tests and the benchmarks share.

find_package(JUCE CONFIG REQUIRED)

set(KOVANI_JUCE_MODULES
    juce_core
    juce_events
    juce_data_structures
    juce_cryptography
    juce_graphics
    juce_gui_basics
    juce_gui_extra
    juce_audio_basics
    juce_audio_formats
    juce_audio_devices
    juce_audio_processors
    juce_audio_utils
    juce_dsp)

set(KOVANI_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_JACK=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_DSP_USE_SHARED_FFTW=1)

add_library(kovani_juce STATIC)
target_compile_features(kovani_juce PUBLIC cxx_std_20)
target_compile_definitions(kovani_juce PUBLIC ${KOVANI_JUCE_DEFINITIONS})
# Position-independent so the same archive can go into test fixtures built as shared objects.
set_target_properties(kovani_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(kovani_juce PRIVATE ${KOVANI_LIGHT_DEBUG_INFO})

foreach(module IN LISTS KOVANI_JUCE_MODULES)
    # Linked privately so the module sources compile here only; the include
    # folders and definitions are passed on below.
    target_link_libraries(kovani_juce PRIVATE juce::${module})
    target_include_directories(kovani_juce PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(kovani_juce PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_link_libraries(kovani_juce
    PUBLIC
        PkgConfig::KOVANI_CODECS
        Threads::Threads
        ${CMAKE_DL_LIBS})
