# The Windows x86-64 build, cross-compiled with mingw-w64 (scripts/build-windows
# configures it with cmake/mingw-w64-x86_64.cmake). Included by the top-level
# CMakeLists.txt when building for Windows; the Linux build never reads this
# file.
#
# Built and tested today: the platform layer (src/platform/*.cpp and
# src/platform/windows/), the host core (src/main without the window: the
# dispatcher, SQL service, log writer, panic capture, opener, app services),
# rig control (src/hamlib), the WSJT-X listener, the sign-in bridge and the
# updater, their unit tests (the same sources as on
# Linux, less those listed in cmake/windows/not-yet.cmake with the reason)
# and varlune-logger-core.exe, the host without its window. scripts/windows/test
# runs the tests under Wine.
#
#
# The cross-built libraries come from scripts/windows/deps
# (VARLUNE_WINDOWS_DEPS); the header-only ones (nlohmann-json, fmt) are
# Debian's own headers.
set(VARLUNE_LINUX_BUILD "" CACHE PATH "The Linux build whose generated page table and source map the tests reuse")

add_compile_options(-Wall -Wextra)
# Windows 10 and later; the W functions (wide-character paths) by default.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

find_package(Threads REQUIRED)

# Debian's header-only libraries, seen through a folder of their own so that
# nothing else of /usr/include reaches the Windows compiler.
set(_headers "${CMAKE_BINARY_DIR}/debian-headers")
file(MAKE_DIRECTORY "${_headers}")
foreach(_dir nlohmann fmt)
  if(NOT EXISTS "/usr/include/${_dir}")
    message(FATAL_ERROR "/usr/include/${_dir} is missing (scripts/setup installs it)")
  endif()
  file(CREATE_LINK "/usr/include/${_dir}" "${_headers}/${_dir}" SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_headers}")
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${_headers}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

find_package(GTest CONFIG REQUIRED)

# The platform layer: the sources beside the neutral headers and the Windows
# implementations. Its HTTP GET is curl's (built with Schannel for HTTP and
# HTTPS only).
find_package(CURL CONFIG REQUIRED)
file(GLOB _platform_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/*.cpp"
     "${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp")
add_library(varlune_platform STATIC ${_platform_sources})
target_include_directories(varlune_platform PUBLIC "${CMAKE_SOURCE_DIR}/src" PRIVATE "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(varlune_platform PUBLIC fmt::fmt Threads::Threads PRIVATE ws2_32 iphlpapi bcrypt shell32 ole32 uuid
                                                                                 CURL::libcurl)

# The program the platform tests start, and the tests, written to
# build-windows/tests/ (scripts/windows/test runs every .exe there but this
# helper).
add_executable(child_helper "${CMAKE_SOURCE_DIR}/tests/host/support/child_helper.cpp")
target_link_libraries(child_helper PRIVATE varlune_platform)
set_target_properties(child_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
file(GLOB _windows_platform_tests CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/host/platform/windows/*_test.cpp")
add_executable(test_platform "${CMAKE_SOURCE_DIR}/tests/host/platform/shared_test.cpp" ${_windows_platform_tests})
target_link_libraries(test_platform PRIVATE varlune_platform GTest::gtest GTest::gtest_main)
set_target_properties(test_platform PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
add_dependencies(test_platform child_helper)


# One imported target per cross-built library, named as the Linux build names
# its pkg-config targets.
function(varlune_windows_library target header)
  find_path(_inc_${target} "${header}" REQUIRED NO_CACHE)
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} SYSTEM INTERFACE "${_inc_${target}}")
  foreach(_name IN LISTS ARGN)
    find_library(_lib_${target}_${_name} NAMES ${_name} REQUIRED NO_CACHE)
    target_link_libraries(${target} INTERFACE "${_lib_${target}_${_name}}")
  endforeach()
endfunction()
varlune_windows_library(PkgConfig::SQLITE3 sqlite3.h sqlite3)
varlune_windows_library(PkgConfig::BROTLI brotli/decode.h brotlidec brotlienc brotlicommon)
include("${CMAKE_SOURCE_DIR}/cmake/BuildSettings.cmake")

# A subsystem's sources: every .cpp file of its folders (as the Linux build
# takes them) less those listed in cmake/windows/not-yet.cmake.
include("${CMAKE_CURRENT_LIST_DIR}/not-yet.cmake")
function(varlune_windows_sources out)
  set(_all)
  foreach(_glob IN LISTS ARGN)
    file(GLOB _found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${_glob}")
    list(APPEND _all ${_found})
  endforeach()
  # main.cpp starts the windowed program, which this build does not make.
  foreach(_skip IN LISTS VARLUNE_WINDOWS_NOT_YET ITEMS src/main/main.cpp)
    list(REMOVE_ITEM _all "${CMAKE_SOURCE_DIR}/${_skip}")
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

function(varlune_windows_subsystem target)
  varlune_windows_sources(_sources ${ARGN})
  add_library(${target} STATIC ${_sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(${target} PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
endfunction()

varlune_windows_subsystem(varlune_common "src/common/*.cpp")
varlune_windows_subsystem(varlune_core "src/main/*.cpp" "src/main/services/*.cpp")
varlune_windows_subsystem(varlune_hamlib "src/hamlib/*.cpp")
target_link_libraries(varlune_core PUBLIC varlune_common varlune_platform PkgConfig::SQLITE3 PkgConfig::BROTLI)
target_link_libraries(varlune_hamlib PUBLIC varlune_core varlune_platform)

# The host without its window: varlune-logger-core.exe (src/core_host).
add_executable(varlune-logger-core "${CMAKE_SOURCE_DIR}/src/core_host/main.cpp"
                                   "${CMAKE_SOURCE_DIR}/src/main/wiring/rig_commands.cpp")
target_link_libraries(varlune-logger-core PRIVATE varlune_core varlune_hamlib varlune_platform)
set_target_properties(varlune-logger-core PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# The page's asset table for the tests: the Linux build's generated table
# (plain data, the same for both systems) when VARLUNE_LINUX_BUILD names
# it, else one made by the native embedder (scripts/build-windows
# builds it when there is no Linux build) from the built page.
set(VARLUNE_EMBED_ASSETS "" CACHE FILEPATH "The native asset embedder")
set(_assets_cpp "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
set(_page_map "${CMAKE_BINARY_DIR}/resources/page/bundle.js.map")
if(VARLUNE_LINUX_BUILD)
  add_custom_command(
    OUTPUT "${_assets_cpp}" "${_page_map}"
    COMMAND ${CMAKE_COMMAND} -E copy "${VARLUNE_LINUX_BUILD}/generated/embedded_assets.cpp" "${_assets_cpp}"
    COMMAND ${CMAKE_COMMAND} -E copy "${VARLUNE_LINUX_BUILD}/resources/page/bundle.js.map" "${_page_map}"
    DEPENDS "${VARLUNE_LINUX_BUILD}/generated/embedded_assets.cpp" "${VARLUNE_LINUX_BUILD}/resources/page/bundle.js.map"
    COMMENT "Taking the page's asset table from the Linux build")
else()
  file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS "${VARLUNE_PAGE_DIST}/*")
  add_custom_command(
    OUTPUT "${_assets_cpp}" "${_page_map}"
    COMMAND "${VARLUNE_EMBED_ASSETS}" "${_assets_cpp}" "${VARLUNE_PAGE_DIST}" "${_page_map}"
    DEPENDS "${VARLUNE_EMBED_ASSETS}" ${_page_files} "${VARLUNE_PAGE_DIST}/index.html"
    COMMENT "Embedding the page's assets")
endif()
add_library(varlune_page_assets STATIC "${_assets_cpp}")
target_link_libraries(varlune_page_assets PUBLIC varlune_core)

# The unit tests: one program per folder of tests/host, as on Linux, written
# to build-windows/tests/.
function(varlune_windows_test_suite folder)
  varlune_windows_sources(_tests "tests/host/${folder}/*_test.cpp")
  if(NOT _tests)
    return()
  endif()
  add_executable(test_${folder} ${_tests})
  set_target_properties(test_${folder} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(test_${folder} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${folder} PRIVATE
    VARLUNE_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VARLUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VARLUNE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

varlune_windows_test_suite(common varlune_common)
varlune_windows_test_suite(main varlune_core varlune_page_assets)
varlune_windows_test_suite(hamlib varlune_hamlib)

# The WSJT-X listener.
varlune_windows_subsystem(varlune_wsjtx "src/wsjtx/*.cpp")
target_link_libraries(varlune_wsjtx PUBLIC varlune_core varlune_platform)
varlune_windows_test_suite(wsjtx varlune_wsjtx)

# The sign-in bridge: libsodium for its random state, cpp-httplib for the
# tests' browser.
varlune_windows_library(PkgConfig::SODIUM sodium.h sodium)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)
varlune_windows_library(PkgConfig::HTTPLIB httplib.h)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)
varlune_windows_subsystem(varlune_google_auth "src/google_auth/*.cpp")
target_link_libraries(varlune_google_auth PUBLIC varlune_core varlune_platform PRIVATE PkgConfig::SODIUM)
varlune_windows_test_suite(google_auth varlune_google_auth PkgConfig::HTTPLIB)
# Its "browser" that inherits handles is child_helper.exe.
add_dependencies(test_google_auth child_helper)

# The updater: the platform layer fetches, libsodium checks signatures,
# libzip unpacks.
find_package(ZLIB REQUIRED)  # libzip's package names ZLIB::ZLIB without finding it
find_package(libzip CONFIG REQUIRED)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)

varlune_windows_subsystem(varlune_updater "src/updater/*.cpp")
target_link_libraries(varlune_updater PUBLIC varlune_core varlune_platform PRIVATE PkgConfig::SODIUM PkgConfig::LIBZIP)
# The Linux build finds these headers in /usr/include without naming them.
varlune_windows_test_suite(updater varlune_updater PkgConfig::HTTPLIB PkgConfig::SODIUM PkgConfig::LIBZIP)
