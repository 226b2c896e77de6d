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

# The shell's GPU images on a real OpenGL context, and its font choice through fontconfig.
add_executable(shell_linux_test e2e/shell_linux_test.cpp)
velvra_target_settings(shell_linux_test)
target_link_libraries(shell_linux_test PRIVATE velvra_shell_linux glfw GTest::gtest_main)
add_test(NAME shell_linux COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/in_xvfb.py $<TARGET_FILE:shell_linux_test>)
set_tests_properties(shell_linux PROPERTIES TIMEOUT 300)
