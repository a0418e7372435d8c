# The Windows programs as they ship: their headers, manifest and imports, and vandrel.exe driven
# under Wine. `make test-windows` names the folder of the programs that ship (those of `make
# windows`, and its zip for players, whose programs the end-to-end test runs); without it, this
# build's own programs are tested.
set(VANDREL_SHIPPED_PROGRAMS "" CACHE PATH "Folder of the vandrel.exe and vandrel-files.exe to test")
if(VANDREL_SHIPPED_PROGRAMS)
    set(vandrel_exe ${VANDREL_SHIPPED_PROGRAMS}/vandrel.exe)
    set(vandrel_files_exe ${VANDREL_SHIPPED_PROGRAMS}/vandrel-files.exe)
    set(vandrel_package --package ${VANDREL_SHIPPED_PROGRAMS}/vandrel-${PROJECT_VERSION}-windows.zip)
else()
    set(vandrel_exe $<TARGET_FILE:vandrel>)
    set(vandrel_files_exe $<TARGET_FILE:vandrel-files>)
endif()

add_test(NAME windows_executables
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_executables.py ${CMAKE_OBJDUMP}
            ${vandrel_exe} ${vandrel_files_exe} ${VANDREL_VERSION_FILE})
set_tests_properties(windows_executables PROPERTIES LABELS e2e)

# The players' zip: names that cannot replace the game's files, what its LIESMICH tells, and
# licences that quote only what applies.
if(VANDREL_SHIPPED_PROGRAMS)
    add_test(NAME windows_download
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_download.py
                ${VANDREL_SHIPPED_PROGRAMS}/vandrel-${PROJECT_VERSION}-windows.zip ${PROJECT_VERSION})
    set_tests_properties(windows_download PROPERTIES LABELS e2e)
endif()

# What a screen reader's structure looks like from outside the program: its windows and their
# children in z-order (Wine's accessibility layer names nothing, so the test reads this instead).
add_executable(window_structure window_structure.cpp)

# Needs the X display of the test run (make test-windows runs the tests inside xvfb-run) and
# runs alone, so that no other test's window takes the keyboard focus.
add_test(NAME end_to_end_windows
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/end_to_end_windows.py
            --wine-run ${PROJECT_BINARY_DIR}/wine-run --vandrel ${vandrel_exe}
            --files ${vandrel_files_exe} --work ${CMAKE_CURRENT_BINARY_DIR}/e2e ${vandrel_package}
            --window-structure $<TARGET_FILE:window_structure>
            --wine-run-script ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh
            --player-prefix ${PROJECT_BINARY_DIR}/wineprefix-player)
set_tests_properties(end_to_end_windows PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS e2e)

# The window at 144 dpi (a player's 150 %), in a Wine prefix of its own: the binding's layout
# tests, and the shipped program's window size; its screenshot stays in the work folder.
add_test(NAME window_at_144dpi
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/window_dpi_windows.py
            --wine-run-script ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh
            --prefix ${PROJECT_BINARY_DIR}/wineprefix-144dpi --dpi 144
            --toolkit-tests $<TARGET_FILE:toolkit_tests> --vandrel ${vandrel_exe}
            --files ${vandrel_files_exe} --work ${CMAKE_CURRENT_BINARY_DIR}/dpi-144)
set_tests_properties(window_at_144dpi PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS e2e)
