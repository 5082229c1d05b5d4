# Checks that the Debian packaging follows the build: the top entry of
# debian/changelog carries the project's version, and every library package
# (-dev) that scripts/install-deps.sh installs to build is a build dependency
# in debian/control. Run as a test:
#   cmake -DSOURCE_DIR=... -DVERSION=... -P CheckPackaging.cmake
cmake_minimum_required(VERSION 3.25)

file(STRINGS ${SOURCE_DIR}/debian/changelog top LIMIT_COUNT 1)
string(REGEX REPLACE "^tolvo \\(([^)]+)\\).*" "\\1" packaged "${top}")
set(failures 0)
if(NOT packaged STREQUAL VERSION)
  message(SEND_ERROR "debian/changelog is at ${packaged}, the project at ${VERSION}")
  math(EXPR failures "${failures} + 1")
endif()

file(READ ${SOURCE_DIR}/scripts/install-deps.sh script)
string(REGEX MATCH "build_packages=\\(([^)]*)\\)" list "${script}")
set(build_list "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[a-z0-9.+-]+-dev" wanted "${build_list}")
file(READ ${SOURCE_DIR}/debian/control control)
string(REGEX MATCH "Build-Depends:([^:]*)\n[A-Z]" deps "${control}")
set(build_depends "${CMAKE_MATCH_1}")
foreach(package IN LISTS wanted)
  if(NOT build_depends MATCHES "(^|[ \n,])${package}[ \n,(]")
    message(SEND_ERROR "${package} is built against (scripts/install-deps.sh) but not in Build-Depends of debian/control")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "the Debian packaging does not follow the build")
endif()
list(LENGTH wanted count)
message(STATUS "packaging: version ${VERSION}, ${count} library packages in Build-Depends")
