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

# A library's source fetched by the setup (third_party/NAME.version names its folder), or a tree
# of one's own at third_party/NAME holding MARKER: its folder and where it came from.
function(velvra_fetched_source name marker out_dir out_origin)
  set(_tp ${PROJECT_SOURCE_DIR}/third_party)
  set(_record ${_tp}/${name}.version)
  if(EXISTS ${_tp}/${name}/${marker})
    set(_dir ${_tp}/${name})
    set(_origin "own source tree")
  elseif(EXISTS ${_record})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_record})
    file(STRINGS ${_record} _folder REGEX "^dir=${name}-[0-9A-Za-z.]+$")
    file(STRINGS ${_record} _debian REGEX "^version=")
    file(STRINGS ${_record} _verified REGEX "^verified=")
    string(REPLACE "dir=" "" _folder "${_folder}")
    string(REPLACE "version=" "Debian " _origin "${_debian}")
    if(_verified STREQUAL "verified=no")
      string(APPEND _origin ", SHA-256 not on the known list")
    endif()
    set(_dir ${_tp}/${_folder})
  endif()
  if(NOT _dir OR NOT EXISTS ${_dir}/${marker})
    message(FATAL_ERROR "The source of ${name} is missing from third_party/: run ./run setup")
  endif()
  set(${out_dir} ${_dir} PARENT_SCOPE)
  set(${out_origin} ${_origin} PARENT_SCOPE)
endfunction()

# Dear ImGui, compiled here from its fetched source.
if(NOT VELVRA_FUZZ)
velvra_fetched_source(imgui imgui.h IMGUI_DIR _imgui_origin)
file(STRINGS ${IMGUI_DIR}/imgui.h _imgui_version REGEX "^#define IMGUI_VERSION_NUM +[0-9]+")
string(REGEX REPLACE "[^0-9]*([0-9]+).*" "\\1" _imgui_version "${_imgui_version}")
file(STRINGS ${IMGUI_DIR}/imgui.h _imgui_name REGEX "^#define IMGUI_VERSION +\"")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _imgui_name "${_imgui_name}")
message(STATUS "Dear ImGui ${_imgui_name} (${_imgui_origin}) from ${IMGUI_DIR}")
if(_imgui_version LESS 19200 OR _imgui_version GREATER_EQUAL 19300)
  message(WARNING "Dear ImGui ${_imgui_version} is outside the 1.92 line the interface is built for")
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

# libjpeg-turbo, built here from its fetched source with this build's compiler (and sanitizers),
# its TurboJPEG library only. Without its SIMD code both targets decode to the same pixels.
velvra_fetched_source(libjpeg-turbo src/turbojpeg.h _jpeg_dir _jpeg_origin)
message(STATUS "libjpeg-turbo (${_jpeg_origin}) from ${_jpeg_dir}")
include(ExternalProject)
set(_jpeg_build ${CMAKE_BINARY_DIR}/libjpeg-turbo)
set(_jpeg_library ${_jpeg_build}/${CMAKE_STATIC_LIBRARY_PREFIX}turbojpeg${CMAKE_STATIC_LIBRARY_SUFFIX})
set(_jpeg_flags "-O2")
if(VELVRA_SANITIZE)
  list(JOIN VELVRA_SANITIZE "," _jpeg_sanitizers)
  string(APPEND _jpeg_flags " -g1 -fsanitize=${_jpeg_sanitizers} -fno-omit-frame-pointer")
endif()
set(_jpeg_args -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS_RELEASE=${_jpeg_flags}"
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_POSITION_INDEPENDENT_CODE=ON
               -DCMAKE_INSTALL_PREFIX=${_jpeg_build}/unused
               -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DWITH_TOOLS=OFF -DWITH_SIMD=OFF)
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND _jpeg_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
ExternalProject_Add(libjpeg_turbo_build
  SOURCE_DIR ${_jpeg_dir}
  BINARY_DIR ${_jpeg_build}
  CMAKE_ARGS ${_jpeg_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target turbojpeg-static
  BUILD_BYPRODUCTS ${_jpeg_library}
  INSTALL_COMMAND ""
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
# Its one public header in a folder of its own, so that its other sources stay out of sight.
file(MAKE_DIRECTORY ${_jpeg_build}/include)
configure_file(${_jpeg_dir}/src/turbojpeg.h ${_jpeg_build}/include/turbojpeg.h COPYONLY)
add_library(velvra_jpeg STATIC IMPORTED GLOBAL)
set_target_properties(velvra_jpeg PROPERTIES IMPORTED_LOCATION ${_jpeg_library}
                                             INTERFACE_INCLUDE_DIRECTORIES ${_jpeg_build}/include)
add_dependencies(velvra_jpeg libjpeg_turbo_build)

if(NOT WIN32)
  find_package(OpenSSL 3 REQUIRED)
endif()

# GoogleTest from Debian's source package, built with our compiler for both targets.
if(NOT VELVRA_FUZZ)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
