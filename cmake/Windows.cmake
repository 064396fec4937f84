# The Windows build (MinGW-w64 cross build, see cmake/mingw-w64-x86_64.cmake): header-only
# libraries from the host's Debian packages, GoogleTest built for the target, and Wine to run
# the build's programs (tests, the sample-image generator) in a prefix of the build's own.

enable_language(RC)

# CLI11 and nlohmann-json are header-only. Only their own folders are put on the include path,
# through links in the build folder: the host's /usr/include must not shadow MinGW's headers.
set(_velkor_hdr "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_velkor_hdr}")
foreach(dir CLI nlohmann)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${_velkor_hdr}/${dir}" SYMBOLIC)
endforeach()
add_library(velkor_cli11 INTERFACE)
target_include_directories(velkor_cli11 SYSTEM INTERFACE "${_velkor_hdr}")
add_library(CLI11::CLI11 ALIAS velkor_cli11)
add_library(velkor_nlohmann_json INTERFACE)
target_include_directories(velkor_nlohmann_json SYSTEM INTERFACE "${_velkor_hdr}")
add_library(nlohmann_json::nlohmann_json ALIAS velkor_nlohmann_json)

# find_package() of these finds the targets above.
foreach(pkg CLI11 nlohmann_json GTest)
  set(_cfg "${CMAKE_BINARY_DIR}/cross-packages/${pkg}")
  file(WRITE "${_cfg}/${pkg}Config.cmake" "# Defined by cmake/Windows.cmake\n")
  set(${pkg}_DIR "${_cfg}" CACHE PATH "" FORCE)
endforeach()

# GoogleTest from the sources of Debian's googletest package.
if(VELKOR_BUILD_TESTS)
  set(VELKOR_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${VELKOR_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# Wine runs the build's programs: the tests (CMAKE_CROSSCOMPILING_EMULATOR) and the build-time
# tools. Its prefix lives in the build folder and is made on first use.
find_program(VELKOR_WINE wine REQUIRED)
find_program(VELKOR_WINESERVER wineserver REQUIRED)
set(VELKOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
# Tests are listed when ctest runs, not after each link: a first Wine start (making the prefix)
# takes longer than a build step should wait.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
