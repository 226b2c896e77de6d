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

# A move and a click, a focus and a key, a move and a double-click, each sent to the window under
# Wine in one batch, with the demo's catalog and session beside its own texture service.
add_test(NAME pointer_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/pointer_windows_test.py)
set_tests_properties(pointer_windows PROPERTIES TIMEOUT 300 LABELS service
  ENVIRONMENT "${_e2e_env};VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG}"
  RESOURCE_LOCK ${_e2e_prefix})

# Session and data folders named with accents and blanks, through one download and apply, with
# the demo's catalog; the test points the prefix's local application-data folder at a profile
# named with an accent.
add_test(NAME accented_paths_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/accented_paths_test.py
          AccentedPathsWindows)
set_tests_properties(accented_paths_windows PROPERTIES TIMEOUT 300 LABELS service
  ENVIRONMENT "${_e2e_env};VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_CATALOG=${VELVRA_DEMO_CATALOG}"
  RESOURCE_LOCK ${_e2e_prefix})

# The GPU images on a real Direct3D 11 device, which under Wine needs an X server; in a prefix of
# their own, so that no desktop process of the headless tests' prefix is tied to that display.
add_executable(renderer_d3d11_test ${PROJECT_SOURCE_DIR}/tests/unit/renderer_d3d11_test.cpp
                                   ${PROJECT_SOURCE_DIR}/explorer/shell/renderer_d3d11.cpp)
velvra_test_program(renderer_d3d11_test)
target_link_libraries(renderer_d3d11_test PRIVATE velvra_app velvra_test_main d3d11)
add_test(NAME renderer_d3d11
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/in_xvfb.py ${PROJECT_SOURCE_DIR}/tools/wine/wine-run
          $<TARGET_FILE:renderer_d3d11_test>)
set_tests_properties(renderer_d3d11 PROPERTIES TIMEOUT 300
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-d3d")

# Minimising and restoring the window, watched through the frame loop's own account.
add_test(NAME minimise_windows COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/minimise_windows_test.py)
set_tests_properties(minimise_windows PROPERTIES TIMEOUT 300 ENVIRONMENT "${_e2e_env}"
  RESOURCE_LOCK ${_e2e_prefix})

# The window never waits on the network: the catalog, the thumbnails and a download hanging in
# the demo's session, beside its own texture service.
add_test(NAME network_hang_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/network_hang_windows_test.py
          NetworkHangWindowsTest)
set_tests_properties(network_hang_windows PROPERTIES TIMEOUT 300 LABELS service
  ENVIRONMENT "${_e2e_env};VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG}"
  RESOURCE_LOCK ${_e2e_prefix})

# It holds out against a hostile service: a catalog trickled past its deadline, a catalog with
# bytes after it, thumbnails of 4096 x 4096. The trickle waits a minute, so these have a prefix of
# their own: they start first and run beside the window tests that take turns in theirs.
set(_hostile_prefix ${CMAKE_BINARY_DIR}/wineprefix-hostile)
add_test(NAME hostile_service_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/network_hang_windows_test.py
          HostileServiceWindowsTest)
set_tests_properties(hostile_service_windows PROPERTIES TIMEOUT 300 COST 100 LABELS service
  ENVIRONMENT "VELVRA_EXE=$<TARGET_FILE:velvra>;VELVRA_WINDOW_PROBE=$<TARGET_FILE:window_probe>;WINEPREFIX=${_hostile_prefix};VELVRA_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots;VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG}"
  RESOURCE_LOCK ${_hostile_prefix})

# The release packages unpacked into empty folders: every program answers --version, and the
# unpacked velvra-session plays the demo's session on Linux (Xvfb) and in a fresh prefix of its own
# under Wine. tools/package.sh packages both builds as they are, so the Linux build must be there.
add_test(NAME package
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/package_test.py)
set_tests_properties(package PROPERTIES TIMEOUT 300 LABELS "service;package"
  ENVIRONMENT "VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG};WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-package")

# velvra-session.exe run against Velvra.exe beside it, under Wine: the demo's session with a PNG
# frame, the tour's keys in a real window, the player's report; and a request the browser refuses.
add_test(NAME session_player_windows
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${VELVRA_DEMO_CATALOG} -- python3 ${CMAKE_CURRENT_LIST_DIR}/session_player_windows_test.py)
set_tests_properties(session_player_windows PROPERTIES TIMEOUT 300 LABELS service
  ENVIRONMENT "${_e2e_env};VELVRA_TRUST_CA=$<TARGET_FILE:trust_ca>;VELVRA_DEMO_CATALOG=${VELVRA_DEMO_CATALOG};VELVRA_SESSION_TOOL=$<TARGET_FILE:velvra-session>"
  RESOURCE_LOCK ${_e2e_prefix})
