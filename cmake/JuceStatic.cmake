# JUCE 7 from Debian's juce-modules-source, compiled once into one static
# library. Everything links juce::static_modules, never juce::juce_* module
# targets (those are INTERFACE libraries carrying the module sources: linking
# them would compile JUCE again for every target).
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian forces JUCE's bundled codec and image code off, and JUCE's own CMake
# links only z, freetype2 and alsa.
pkg_check_modules(JUCE_SYSTEM_DEPS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

add_library(juce_static STATIC)
add_library(juce::static_modules ALIAS juce_static)
target_link_libraries(juce_static
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
        juce::juce_audio_utils juce::juce_cryptography
    PUBLIC
        PkgConfig::JUCE_SYSTEM_DEPS)
target_compile_definitions(juce_static
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LV2=0 JUCE_PLUGINHOST_LADSPA=0
        JUCE_USE_XRANDR=1
    INTERFACE
        $<TARGET_PROPERTY:juce_static,COMPILE_DEFINITIONS>)
target_include_directories(juce_static SYSTEM
    INTERFACE $<TARGET_PROPERTY:juce_static,INCLUDE_DIRECTORIES>)
target_compile_features(juce_static PUBLIC cxx_std_20)
# JUCE's recommended config flags are left out on purpose: they append
# "-g -O0" to every target that links JUCE in Debug, which doubled the test
# build's compile and link time. Our own code builds with the project's flags.
# JUCE's module sources are a few huge translation units: in the test builds
# they compile fastest unoptimised, and the undefined-behaviour checks of
# third-party code (which we do not fix) are dropped; AddressSanitizer stays,
# so our misuse of JUCE objects is still caught. The graphics module is the
# exception: its software renderer fills every pixel the programs under test
# paint through accessors that only the optimiser inlines, and unoptimised it
# took about a tenth of the studio tests' CPU time. Optimised, it takes about
# 40 s to compile instead of 16 s and the studio tests a tenth less; the rest of JUCE
# optimised saved nothing more.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(juce_static PRIVATE -O0)
    get_target_property(_juce_graphics_sources juce::juce_graphics INTERFACE_SOURCES)
    list(FILTER _juce_graphics_sources INCLUDE REGEX "juce_graphics\\.cpp$")
    set_source_files_properties(${_juce_graphics_sources} TARGET_DIRECTORY juce_static
        PROPERTIES COMPILE_OPTIONS -O2)
    if(SUITE_SANITIZE)
        target_compile_options(juce_static PRIVATE -fno-sanitize=undefined)
    endif()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # GCC 12 false positive in JUCE 7.0.5's juce_ListenerList.h (call() keeps
    # the address of its local iterator in the list and takes it out again
    # before returning). GCC reports it wherever call() is inlined, into our
    # sources too, although the line is in a system header: so the flag goes
    # to every target that links JUCE. Code that does not link JUCE keeps the
    # warning.
    target_compile_options(juce_static PUBLIC -Wno-dangling-pointer)
endif()
