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

# The interface driven from the keyboard alone under Wine, with the demo's catalog and session
# (tools/demo), beside its own texture service. The catalog folder comes from the Linux build, whose
# fixture generator is a host tool.
set(VELVRA_DEMO_CATALOG ${PROJECT_SOURCE_DIR}/build/linux/fixtures/demo CACHE PATH
  "The demo catalog folder the Windows interface test serves (made by the Linux build)")
add_test(NAME interface_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/interface_windows_test.py)
set_tests_properties(interface_windows PROPERTIES TIMEOUT 300 LABELS service
  ENVIRONMENT "${_e2e_env};VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG}"
  RESOURCE_LOCK ${_e2e_prefix})
