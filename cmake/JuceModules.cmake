# Compiles the JUCE modules once into the static library `juce_modules`.
# Everything else links it and sees the same module configuration.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE uses the system codecs and compression libraries instead of its bundled copies.
pkg_check_modules(JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

set(_juce_core_modules
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats)

set(_juce_gui_modules
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_processors
    juce::juce_audio_utils)

add_library(juce_modules STATIC)

if(TOLVA_HEADLESS)
    target_link_libraries(juce_modules PRIVATE ${_juce_core_modules})
else()
    pkg_check_modules(JUCE_CURL REQUIRED IMPORTED_TARGET libcurl)
    target_link_libraries(juce_modules PRIVATE ${_juce_core_modules} ${_juce_gui_modules})
    target_link_libraries(juce_modules PUBLIC PkgConfig::JUCE_CURL)
endif()

target_compile_definitions(juce_modules PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=$<IF:$<BOOL:${TOLVA_HEADLESS}>,0,1>
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's own sources are third-party code: no warnings from them in our build output.
target_compile_options(juce_modules PRIVATE -w)

target_link_libraries(juce_modules PUBLIC PkgConfig::JUCE_SYSTEM_LIBS)

# Hand the module include paths and JUCE_MODULE_AVAILABLE_* definitions on to every consumer.
target_include_directories(juce_modules SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_modules INTERFACE
    $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
