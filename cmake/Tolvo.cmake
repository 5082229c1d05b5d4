# Shared build settings and helpers for the subsystem libraries and their tests.

add_library(tolvo_options INTERFACE)
# No -Wnull-dereference: it only works in optimised builds, where GCC 12 raises
# it inside libstdc++'s containers and streams (the sanitizer builds catch real
# null accesses). GCC 12 also raises -Wrestrict on assigning a literal to a
# std::u16string (its bug 105651).
target_compile_options(tolvo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# TolvoVersion.h is made from the project version.
configure_file(${CMAKE_SOURCE_DIR}/cmake/TolvoVersion.h.in ${CMAKE_BINARY_DIR}/generated/TolvoVersion.h @ONLY)
target_include_directories(tolvo_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tolvo_options INTERFACE Threads::Threads)

# Fuzz builds instrument every library for coverage; only the fuzz binaries
# link libFuzzer's main.
if(TOLVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TOLVO_SANITIZE)
  add_compile_options(-fsanitize=${TOLVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TOLVO_SANITIZE})
endif()

# tolvo_library(NAME SOURCES... [DEPS targets...])
# One static library per src/ folder; the folder is the include root ("engine/Player.h").
function(tolvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tolvo_options ${ARG_DEPS})
endfunction()

# tolvo_glob_library(NAME [EXCLUDE files...] [DEPS targets...])
# The library of a src/ folder made of every .cpp in it, so that several people
# can add files to one folder without touching its build file.
function(tolvo_glob_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    tolvo_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else() # a folder whose first files have not been written yet
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tolvo_options ${ARG_DEPS})
  endif()
endfunction()

set(TOLVO_TEST_LOCALE "LC_ALL=C.UTF-8")

# tolvo_test(NAME SOURCES... [DEPS targets...] [LABELS labels...])
# A GoogleTest executable whose cases ctest lists one by one. Tests find their
# fixtures through TOLVO_SOURCE_DIR and their tools through TOLVO_BIN_DIR.
# LABELS: see below.
function(tolvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tolvo_options ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TOLVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOLVO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # gtest_discover_tests flattens list-valued properties, so several labels
  # become one ("unit-threads"); ctest -L matches it as a regular expression.
  list(JOIN labels "-" labels)
  # The label list travels through the discovery script, so its separators are escaped.
  string(REPLACE ";" "\\;" labels "${labels}")
  # Every test runs in the UTF-8 locale its fixtures need (oggenc and the
  # other tools read non-ASCII arguments through it), whatever the caller's
  # LANG says; Debian always has C.UTF-8.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${labels}" ENVIRONMENT "${TOLVO_TEST_LOCALE}")
endfunction()

# tolvo_glob_tests(PREFIX [DEPS targets...] [LABELS labels...])
# One test executable per *_test.cpp file of the current folder, named
# PREFIX_<file stem>.
function(tolvo_glob_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    tolvo_test(${prefix}_${stem} SOURCES ${test} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS})
  endforeach()
endfunction()

# tolvo_subsystem_libraries(OUT): every subsystem library the tree has, the
# platform's backend libraries with it, lowest first, for programs that may
# exercise any of them (benchmarks, fuzz targets).
function(tolvo_subsystem_libraries out)
  set(libs)
  foreach(lib IN LISTS TOLVO_SUBSYSTEMS)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
    if(lib STREQUAL "platform")
      list(APPEND libs platform_sim platform_sdl platform_pulse platform_backends)
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
