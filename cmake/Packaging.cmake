# `make package`: the Debian packages, built from a tree configured for /usr. "vandrel" is the
# window and vandrel-files for the player's machine; "vandrel-highscores" the highscore list for a
# server. Their dependencies come from the binaries (dpkg-shlibdeps).
if(NOT VANDREL_WITH_WINDOW)
    return()
endif()

# `make windows-package`: the players' download, vandrel-<version>-windows.zip, with the programs,
# Vandrel-LIESMICH.txt, the licence and the licences of the runtime libraries linked into the
# programs. Every name in it begins with the program's name (packaging/windows_package.py).
if(WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(vandrel_zip ${PROJECT_BINARY_DIR}/vandrel-${PROJECT_VERSION}-windows.zip)
    set(vandrel_liesmich ${PROJECT_BINARY_DIR}/packaging/Vandrel-LIESMICH.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/LIESMICH-windows.txt.in ${vandrel_liesmich} @ONLY)
    add_custom_command(OUTPUT ${vandrel_zip}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows_package.py
                ${vandrel_zip} ${PROJECT_SOURCE_DIR} ${vandrel_liesmich}
                $<TARGET_FILE:vandrel> $<TARGET_FILE:vandrel-files>
        DEPENDS vandrel vandrel-files ${PROJECT_SOURCE_DIR}/packaging/windows_package.py
                ${vandrel_liesmich} ${PROJECT_SOURCE_DIR}/LICENSE
        VERBATIM)
    add_custom_target(windows_package DEPENDS ${vandrel_zip})
    return()
endif()

# A change log compressed as Debian keeps it, reproducibly (no name, no time stamp).
function(vandrel_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()

# Its newest entry carries the project's version.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
set(vandrel_changelog "${PROJECT_BINARY_DIR}/changelog.Debian.gz")
vandrel_gzip(${PROJECT_BINARY_DIR}/changelog.Debian ${vandrel_changelog})
set(vandrel_package_files ${vandrel_changelog})

# Each package: its copyright, its change log and the manual pages of its programs.
function(vandrel_package_documents component package)
    set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${package}")
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${vandrel_changelog}
            DESTINATION ${doc_dir} COMPONENT ${component})
    set(files ${vandrel_package_files})
    foreach(page ${ARGN})
        set(compressed "${PROJECT_BINARY_DIR}/${page}.gz")
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${page} ${PROJECT_BINARY_DIR}/${page} @ONLY)
        vandrel_gzip(${PROJECT_BINARY_DIR}/${page} ${compressed})
        install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
        list(APPEND files ${compressed})
    endforeach()
    set(vandrel_package_files ${files} PARENT_SCOPE)
endfunction()

vandrel_package_documents(vandrel vandrel vandrel.1 vandrel-files.1)

# What the game's packagers need, since Vandrel must start in the game's folder and so has no menu
# entry of its own: the icon in the hicolor theme (assets/make_assets.py draws it in each size) and
# an example entry that starts it there; and German notes for players beside the manual pages.
file(GLOB vandrel_icon_sizes RELATIVE ${PROJECT_SOURCE_DIR}/assets/hicolor
     ${PROJECT_SOURCE_DIR}/assets/hicolor/*)
foreach(size ${vandrel_icon_sizes})
    install(FILES ${PROJECT_SOURCE_DIR}/assets/hicolor/${size}/apps/vandrel.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps COMPONENT vandrel)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/examples/vandrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vandrel/examples COMPONENT vandrel)
configure_file(${PROJECT_SOURCE_DIR}/packaging/LIESMICH-linux.in
               ${PROJECT_BINARY_DIR}/packaging/LIESMICH @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/LIESMICH
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vandrel COMPONENT vandrel)
set(CPACK_COMPONENTS_ALL vandrel)
if(VANDREL_WITH_SERVER)
    vandrel_package_documents(highscores vandrel-highscores vandrel-highscores.1)
    list(APPEND CPACK_COMPONENTS_ALL highscores)
    # The options file of its systemd unit is the operator's: an upgrade keeps their changes.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/conffiles.in
        ${PROJECT_BINARY_DIR}/highscores-control/conffiles @ONLY)
    # The maintainer scripts enable and start the unit on the first installation, restart it on
    # an upgrade and stop it on removal, as Debian's service packages do.
    set(CPACK_DEBIAN_HIGHSCORES_PACKAGE_CONTROL_EXTRA
        ${PROJECT_BINARY_DIR}/highscores-control/conffiles)
    foreach(script postinst prerm postrm)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/vandrel-highscores.${script}
            ${PROJECT_BINARY_DIR}/highscores-control/${script} COPYONLY)
        list(APPEND CPACK_DEBIAN_HIGHSCORES_PACKAGE_CONTROL_EXTRA
            ${PROJECT_BINARY_DIR}/highscores-control/${script})
    endforeach()
endif()
add_custom_target(vandrel_package_files ALL DEPENDS ${vandrel_package_files})

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vandrel maintainers <maintainers@vandrel.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

set(CPACK_DEBIAN_VANDREL_PACKAGE_NAME vandrel)
set(CPACK_DEBIAN_VANDREL_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_VANDREL_DESCRIPTION
    "settings tool for the game, with its highscore submission\n"
    "Vandrel is the small window beside the game in which the player picks the\n"
    "screen mode, acceleration, water details, FPS compensation, sound and music\n"
    "volume and render mode, and enters a waiting score into the internet\n"
    "highscore list. vandrel-files makes and inspects the game's enciphered files.")
# The German buttons of the dialogs come from Qt's own translations; `vandrel-files receive`
# runs the highscore list's service, which its own package brings.
set(CPACK_DEBIAN_VANDREL_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_DEBIAN_VANDREL_PACKAGE_SUGGESTS vandrel-highscores)

set(CPACK_DEBIAN_HIGHSCORES_PACKAGE_NAME vandrel-highscores)
set(CPACK_DEBIAN_HIGHSCORES_PACKAGE_SECTION net)
string(CONCAT CPACK_DEBIAN_HIGHSCORES_DESCRIPTION
    "internet highscore list of the game\n"
    "vandrel-highscores receives the scores that the game's settings tool submits,\n"
    "keeps them in SQLite or, for several instances, PostgreSQL, and shows the\n"
    "best of them as a web page and as JSON.")
# The page shows dates in the list's time zone, from the system's zone database.
set(CPACK_DEBIAN_HIGHSCORES_PACKAGE_RECOMMENDS tzdata)
include(CPack)
