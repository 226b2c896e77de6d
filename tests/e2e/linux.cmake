# End-to-end tests of the Linux program: the built program in a private X server (Xvfb) without a
# window manager, watched and closed through a small X client of our own.

find_package(X11 REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# A test tool, not the program under test: built without the sanitizers, whose leak report about
# Xlib's own allocations would only hide the program's results.
add_executable(x11_probe e2e/x11_probe.c)
set_target_properties(x11_probe PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(x11_probe PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -fno-sanitize=all
                                         $<$<BOOL:${VELVRA_WERROR}>:-Werror>)
target_link_options(x11_probe PRIVATE -fno-sanitize=all)
target_link_libraries(x11_probe PRIVATE X11::X11)

add_test(NAME startup_linux COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/startup_linux_test.py -v)
set_tests_properties(startup_linux PROPERTIES
  TIMEOUT 300
  ENVIRONMENT "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_X11_PROBE=$<TARGET_FILE:x11_probe>;VELVRA_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")

# The shell's GPU images on a real OpenGL context, its font choice through fontconfig, and the
# frame loop's wake.
add_executable(shell_linux_test e2e/shell_linux_test.cpp)
velvra_test_program(shell_linux_test)
target_link_libraries(shell_linux_test PRIVATE velvra_shell_linux velvra_app glfw GTest::gtest_main)
add_test(NAME shell_linux COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/in_xvfb.py $<TARGET_FILE:shell_linux_test>
  --gtest_filter=-FontChoiceWithoutFontconfig.*)
set_tests_properties(shell_linux PROPERTIES TIMEOUT 300)
# An empty libfontconfig.so.1 first on the library path: the font search finds no fontconfig.
file(WRITE ${CMAKE_BINARY_DIR}/no-fontconfig/libfontconfig.so.1 "")
add_test(NAME shell_linux_no_fontconfig COMMAND $<TARGET_FILE:shell_linux_test> --gtest_filter=FontChoiceWithoutFontconfig.*)
set_tests_properties(shell_linux_no_fontconfig PROPERTIES
  ENVIRONMENT LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/no-fontconfig
  FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests|\\[  SKIPPED \\]")

# Crash safety of the texture store: the program killed during a download and during a store
# write, then started again, beside its own texture service. One texture whose 4K file is 64 MiB,
# the largest a catalog may list, so that its store write lasts long enough to be caught.
set(_crash_catalog ${CMAKE_BINARY_DIR}/fixtures/crash)
add_custom_command(OUTPUT ${_crash_catalog}/catalog.json
  COMMAND make_fixtures --out ${_crash_catalog} --count 1 --payload random --size-1080 65536 --size-4k 67108864
  DEPENDS make_fixtures
  COMMENT "Generating the catalog folder of the crash test"
  VERBATIM)
add_custom_target(crash_fixtures ALL DEPENDS ${_crash_catalog}/catalog.json)
add_test(NAME crash_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_crash_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/crash_linux_test.py -v)
set_tests_properties(crash_linux PROPERTIES
  TIMEOUT 300
  LABELS service
  SKIP_RETURN_CODE 77
  ENVIRONMENT "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_X11_PROBE=$<TARGET_FILE:x11_probe>;VELVRA_CRASH_CATALOG=${_crash_catalog}")

# The interface driven from the keyboard alone in a real window, with the demo's catalog and
# session (tools/demo), beside its own texture service.
set(_demo_catalog ${CMAKE_BINARY_DIR}/fixtures/demo)
add_custom_command(OUTPUT ${_demo_catalog}/catalog.json ${_demo_catalog}/frame.rgb
  COMMAND make_fixtures --out ${_demo_catalog} --demo
  DEPENDS make_fixtures
  COMMENT "Generating the demo's catalog folder"
  VERBATIM)
add_custom_target(demo_fixtures ALL DEPENDS ${_demo_catalog}/catalog.json)
add_test(NAME interface_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/interface_linux_test.py -v)
set_tests_properties(interface_linux PROPERTIES
  TIMEOUT 300
  LABELS service
  ENVIRONMENT "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_DEMO_CATALOG=${_demo_catalog};VELVRA_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")

# A move and a click, a focus and a key, a move and a double-click, each sent to the window in one
# batch, with the demo's catalog and session beside its own texture service.
add_test(NAME pointer_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pointer_linux_test.py -v)
set_tests_properties(pointer_linux PROPERTIES
  TIMEOUT 300
  LABELS service
  ENVIRONMENT "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_DEMO_CATALOG=${_demo_catalog}")

# Session and data folders named with accents and blanks, through one download and apply.
add_test(NAME accented_paths_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/accented_paths_test.py
          AccentedPathsLinux)
set_tests_properties(accented_paths_linux PROPERTIES
  TIMEOUT 300
  LABELS service
  ENVIRONMENT "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_CATALOG=${_demo_catalog}")

# The window never waits on the network: the catalog, the thumbnails and a download hanging in
# the demo's session, beside its own texture service.
set(_hang_env "VELVRA_PROGRAM=$<TARGET_FILE:velvra>;VELVRA_X11_PROBE=$<TARGET_FILE:x11_probe>;VELVRA_DEMO_CATALOG=${_demo_catalog};VELVRA_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
add_test(NAME network_hang_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/network_hang_linux_test.py
          -v NetworkHangLinuxTest)
set_tests_properties(network_hang_linux PROPERTIES TIMEOUT 300 LABELS service ENVIRONMENT "${_hang_env}")

# And it holds out against a hostile service: a catalog trickled past its deadline, a catalog with
# bytes after it, thumbnails of 4096 x 4096. The trickle waits a minute, so these are a test of
# their own, with their own service and X server, that starts first and runs beside the rest. The
# sanitizer builds leave the trickle out: their transport tests already run the deadline's code.
set(_hostile_cases HostileServiceLinuxTest)
if(VELVRA_SANITIZE)
  set(_hostile_cases HostileServiceLinuxTest.test_catalog_with_bytes_after_its_document_is_damaged_and_never_saved
                     HostileServiceLinuxTest.test_huge_thumbnails_are_drawn_and_memory_stays_far_below_their_size)
endif()
add_test(NAME hostile_service_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/network_hang_linux_test.py
          -v ${_hostile_cases})
set_tests_properties(hostile_service_linux PROPERTIES TIMEOUT 300 COST 100 LABELS service ENVIRONMENT "${_hang_env}")

# velvra-session run against the browser beside it: the demo's session with a PNG frame, the tour's
# keys in a real window, the player's report; and a request the browser refuses.
add_test(NAME session_player_linux
  COMMAND ${PROJECT_SOURCE_DIR}/tools/texture_service/with-service --ca-dir ${CMAKE_BINARY_DIR}/test-ca
          --catalog ${_demo_catalog} -- ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/session_player_linux_test.py -v)
set_tests_properties(session_player_linux PROPERTIES
  TIMEOUT 300
  LABELS service
  ENVIRONMENT "VELVRA_SESSION_TOOL=$<TARGET_FILE:velvra-session>;VELVRA_DEMO_CATALOG=${_demo_catalog}")
