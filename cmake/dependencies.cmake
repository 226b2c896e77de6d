# Dependencies installed by `./run setup`; nothing of them is copied into the repository.

# Header-only libraries from the system, exposed through a folder of their own so that the
# Windows build does not see the Linux system headers beside them.
set(_sysdeps ${CMAKE_BINARY_DIR}/sysdeps)
foreach(_dep IN ITEMS nlohmann stb)
  if(NOT EXISTS /usr/include/${_dep})
    message(FATAL_ERROR "/usr/include/${_dep} is missing: run ./run setup")
  endif()
  if(NOT EXISTS ${_sysdeps}/${_dep})
    file(MAKE_DIRECTORY ${_sysdeps})
    file(CREATE_LINK /usr/include/${_dep} ${_sysdeps}/${_dep} SYMBOLIC)
  endif()
endforeach()
add_library(velvra_headers INTERFACE)
target_include_directories(velvra_headers SYSTEM INTERFACE ${_sysdeps})

# Dear ImGui, fetched as source into third_party/ by the setup.
if(NOT VELVRA_FUZZ)
set(IMGUI_DIR ${PROJECT_SOURCE_DIR}/third_party/imgui-1.92.2b)
if(NOT EXISTS ${IMGUI_DIR}/imgui.h)
  message(FATAL_ERROR "${IMGUI_DIR} is missing: run ./run setup")
endif()
set(_imgui_sources ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
                   ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp)
if(WIN32)
  list(APPEND _imgui_sources ${IMGUI_DIR}/backends/imgui_impl_win32.cpp
                             ${IMGUI_DIR}/backends/imgui_impl_dx11.cpp)
else()
  list(APPEND _imgui_sources ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp
                             ${IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
endif()
add_library(velvra_imgui STATIC ${_imgui_sources})
target_include_directories(velvra_imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_compile_definitions(velvra_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
if(WIN32)
  target_compile_definitions(velvra_imgui PUBLIC UNICODE _UNICODE)
  target_link_libraries(velvra_imgui PUBLIC d3d11 dxgi d3dcompiler dwmapi imm32 gdi32)
else()
  find_package(glfw3 3.3 REQUIRED)
  find_package(OpenGL REQUIRED)
  target_link_libraries(velvra_imgui PUBLIC glfw OpenGL::GL ${CMAKE_DL_LIBS})
endif()
endif()

if(NOT WIN32)
  find_package(OpenSSL 3 REQUIRED)
endif()

# GoogleTest from Debian's source package, built with our compiler for both targets.
if(NOT VELVRA_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
