# `make package`: a Debian package of the program and vandrel-files, built from a tree configured
# for /usr. Its dependencies come from the binaries (dpkg-shlibdeps).
if(NOT VANDREL_WITH_WINDOW OR WIN32)
    return()
endif()

set(vandrel_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/vandrel")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${vandrel_doc_dir})
# Debian keeps a package's change log compressed, reproducibly (no name, no time stamp).
set(vandrel_changelog "${PROJECT_BINARY_DIR}/changelog.Debian.gz")
add_custom_command(OUTPUT ${vandrel_changelog}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian > ${vandrel_changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian VERBATIM)
add_custom_target(vandrel_changelog ALL DEPENDS ${vandrel_changelog})
install(FILES ${vandrel_changelog} DESTINATION ${vandrel_doc_dir})

# Manual pages, compressed as Debian keeps them.
foreach(page vandrel.1 vandrel-files.1)
    set(vandrel_page "${PROJECT_BINARY_DIR}/${page}.gz")
    add_custom_command(OUTPUT ${vandrel_page}
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/${page} > ${vandrel_page}
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page} VERBATIM)
    list(APPEND vandrel_pages ${vandrel_page})
endforeach()
add_custom_target(vandrel_manual_pages ALL DEPENDS ${vandrel_pages})
install(FILES ${vandrel_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vandrel maintainers <maintainers@vandrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "settings tool for the game, with its highscore submission")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Vandrel is the small window beside the game in which the player picks the\n"
    "screen mode, acceleration, water details, FPS compensation, sound and music\n"
    "volume and render mode, and enters a waiting score into the internet\n"
    "highscore list. vandrel-files makes and inspects the game's enciphered files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The German buttons of the dialogs come from Qt's own translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
