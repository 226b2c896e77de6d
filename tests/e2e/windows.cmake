# End-to-end tests of the Windows build: the real program under Wine inside Xvfb, started,
# observed and poked from the Windows side by a small console helper.
add_executable(window_probe ${PROJECT_SOURCE_DIR}/tools/wine/window_probe.cpp)
target_link_options(window_probe PRIVATE -municode)
velvra_target_settings(window_probe)

# Window tests restart their prefix's server on their own X server and set its DPI and fonts,
# so they get a prefix of their own and never run two at a time in it.
set(_e2e_prefix ${CMAKE_BINARY_DIR}/wineprefix-e2e)
set(_e2e_env
  VELVRA_EXE=$<TARGET_FILE:velvra>
  VELVRA_WINDOW_PROBE=$<TARGET_FILE:window_probe>
  WINEPREFIX=${_e2e_prefix}
  VELVRA_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots)

# A plain command, so that CTest does not put the Wine runner in front of Python.
add_test(NAME startup_windows COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/startup_windows_test.py)
set_tests_properties(startup_windows PROPERTIES TIMEOUT 300 ENVIRONMENT "${_e2e_env}"
  RESOURCE_LOCK ${_e2e_prefix})
