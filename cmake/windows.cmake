# Settings of the Windows build (cross-built with MinGW-w64, see mingw-w64-i686.cmake).

# Every Win32 call takes UTF-16 texts; the headers declare what Windows 10 offers, and what older
# versions lack is looked up at run time.
enable_language(RC)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Small programs for a small download: each function and datum in a section of its own, so that
# the linker drops what nothing calls, and optimised for size. A start is made of Wine's and the
# system's work, not of this code's: the smaller image starts no later (see `make bench-windows`).
# GCC 12's link-time optimisation fails on <filesystem> (an internal compiler error), so it is
# not used. The rest is the C++ runtime: std::filesystem::path brings all of the locale facets.
add_compile_options(-Os -ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

# The tests run under Wine in a prefix of the build folder, made at the first run.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(VANDREL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
    # One path, without arguments, since test discovery takes the emulator as a single word.
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/wine-run CONTENT
         "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh' '${VANDREL_WINE_PREFIX}' \"$@\"\n")
    file(CHMOD ${PROJECT_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()

# GoogleTest is built for the target from Debian's sources (package googletest).
if(VANDREL_TESTS)
    set(VANDREL_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest's sources")
    add_library(vandrel_gtest STATIC ${VANDREL_GTEST_SOURCE}/src/gtest-all.cc)
    target_include_directories(vandrel_gtest SYSTEM PUBLIC ${VANDREL_GTEST_SOURCE}/include
                               PRIVATE ${VANDREL_GTEST_SOURCE})
    target_compile_options(vandrel_gtest PRIVATE -w)  # not our code
    add_library(vandrel_gtest_main STATIC ${VANDREL_GTEST_SOURCE}/src/gtest_main.cc)
    target_link_libraries(vandrel_gtest_main PUBLIC vandrel_gtest)
    target_compile_options(vandrel_gtest_main PRIVATE -w)
    add_library(GTest::gtest ALIAS vandrel_gtest)
    add_library(GTest::gtest_main ALIAS vandrel_gtest_main)
endif()

# The version information of a program (what Windows shows under Properties, Details), from the
# project's version: vandrel_version_resource(TARGET DESCRIPTION).
function(vandrel_version_resource target description)
    set(numbers "")
    foreach(part MAJOR MINOR PATCH TWEAK)
        set(number 0)
        if(NOT "${PROJECT_VERSION_${part}}" STREQUAL "")
            math(EXPR number "${PROJECT_VERSION_${part}}")
        endif()
        list(APPEND numbers ${number})
    endforeach()
    list(JOIN numbers "," vandrel_rc_numbers)
    set(vandrel_rc_file "${target}.exe")
    set(vandrel_rc_description "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
