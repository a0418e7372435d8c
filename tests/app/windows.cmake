# The Windows programs as they ship: their imports, and vandrel.exe driven under Wine.
add_test(NAME windows_imports
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_imports.py ${CMAKE_OBJDUMP}
            $<TARGET_FILE:vandrel> $<TARGET_FILE:vandrel-files>)

# Needs the X display of the test run (make test-windows runs the tests inside xvfb-run) and
# runs alone, so that no other test's window takes the keyboard focus.
add_test(NAME end_to_end_windows
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/end_to_end_windows.py
            --wine-run ${PROJECT_BINARY_DIR}/wine-run --vandrel $<TARGET_FILE:vandrel>
            --files $<TARGET_FILE:vandrel-files> --work ${CMAKE_CURRENT_BINARY_DIR}/e2e)
set_tests_properties(end_to_end_windows PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
