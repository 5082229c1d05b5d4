# Checks every #include of our own headers against the layering rules of the
# top CMakeLists.txt. Run as a test:
#   cmake -DSOURCE_DIR=... -DLAYERS=<rules> -P CheckLayers.cmake
# LAYERS holds entries "place=allowed|allowed|..." separated by ';' (passed
# with ',' for ';' on the command line); "*" among the allowed stands for every
# place under src/ and tools/ and the plug-in header. A place is a folder of
# the tree: under src/ it is named without "src/" (platform/sdl, engine), the
# plug-in header include/tolvo/ is "tolvo", the others by their path
# (tools/tolvo-play, plugins, fuzz, bench, tests/support). A file belongs to
# the longest place its path starts with; every place may include itself.
# Tests mirror the code: tests/P (P a place under src/ or tools/) may use what
# P may, P itself, the tests of those, and what the rule of "tests" allows
# every test (the backends it runs on, the shared fixtures).
#
# An include is resolved as the compiler does: a quoted name relative to the
# including file first (so "../ui/X.h" is caught), then from src/ and
# include/. Angle brackets name system headers, unless they start with one of
# our folders.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" rules "${LAYERS}")
set(places)
set(code_places) # the places under src/ and tools/, and the plug-in header
foreach(rule IN LISTS rules)
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 place)
  list(APPEND places ${place})
  if(NOT place MATCHES "^(tests|plugins|fuzz|bench)(/|$)")
    list(APPEND code_places ${place})
  endif()
endforeach()
foreach(rule IN LISTS rules)
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 place)
  list(LENGTH parts count)
  set(allowed "")
  if(count GREATER 1)
    list(GET parts 1 allowed)
    string(REPLACE "|" ";" allowed "${allowed}")
  endif()
  list(TRANSFORM allowed REPLACE "^\\*$" "${code_places}")
  set(ALLOWED_${place} ${place} ${allowed})
endforeach()
# The roots an include of ours starts with ("engine/", "tolvo/", ...).
set(roots)
foreach(place IN LISTS code_places)
  string(REGEX REPLACE "/.*" "" root "${place}")
  list(APPEND roots ${root})
endforeach()
list(REMOVE_DUPLICATES roots)

# The longest place of `candidates` that `path` starts with, or "".
function(longest_place path candidates out)
  set(best "")
  foreach(place IN LISTS candidates)
    string(LENGTH "${place}" length)
    string(LENGTH "${best}" bestLength)
    string(FIND "${path}/" "${place}/" at)
    if(at EQUAL 0 AND length GREATER bestLength)
      set(best ${place})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The place of a path of the tree ("src/engine/Player.h", "tests/ui/x_test.cpp").
# A test folder's place gets its rules here, from the place it tests.
function(place_of_file path out)
  string(REGEX REPLACE "^(src|include)/" "" inside "${path}")
  longest_place("${inside}" "${places}" place)
  if((place STREQUAL "" OR place STREQUAL "tests") AND path MATCHES "^tests/(.*)")
    longest_place("${CMAKE_MATCH_1}" "${code_places}" tested)
    if(NOT tested STREQUAL "")
      set(place "tests/${tested}")
      set(allowed ${place} ${ALLOWED_tests})
      foreach(used IN LISTS ALLOWED_${tested})
        list(APPEND allowed ${used} tests/${used})
      endforeach()
      set(ALLOWED_${place} ${allowed} PARENT_SCOPE)
    endif()
  endif()
  set(${out} "${place}" PARENT_SCOPE)
endfunction()

# The path in the tree an include names, or "" for a header not of ours.
function(resolve_include file line out)
  set(${out} "" PARENT_SCOPE)
  if(line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
    set(header "${CMAKE_MATCH_1}")
    get_filename_component(dir "${file}" DIRECTORY)
    cmake_path(SET beside NORMALIZE "${dir}/${header}")
    if(EXISTS "${SOURCE_DIR}/${beside}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${beside}")
      set(${out} "${beside}" PARENT_SCOPE)
      return()
    endif()
    if(header MATCHES "^\\.\\.?/")
      set(${out} "${beside}" PARENT_SCOPE) # a relative path to nothing, or out of the tree
      return()
    endif()
  elseif(line MATCHES "^#[ \t]*include[ \t]*<([^>]+)>")
    set(header "${CMAKE_MATCH_1}")
  else()
    return()
  endif()
  string(REGEX REPLACE "/.*" "" root "${header}")
  if(NOT header MATCHES "/" OR NOT root IN_LIST roots)
    return()
  endif()
  if(root STREQUAL "tolvo")
    set(${out} "include/${header}" PARENT_SCOPE)
  elseif(root STREQUAL "tools")
    set(${out} "${header}" PARENT_SCOPE)
  else()
    set(${out} "src/${header}" PARENT_SCOPE)
  endif()
endfunction()

set(folders src include tools plugins tests fuzz bench)
set(patterns)
foreach(folder IN LISTS folders)
  list(APPEND patterns ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
    ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${patterns})
set(violations 0)
foreach(file IN LISTS files)
  place_of_file("${file}" from)
  if(from STREQUAL "")
    message(SEND_ERROR "${file}: in no place of the layering rules")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^#[ \t]*include")
  foreach(line IN LISTS includes)
    resolve_include("${file}" "${line}" header)
    if(header STREQUAL "")
      continue()
    endif()
    place_of_file("${header}" to)
    if(to STREQUAL "")
      message(SEND_ERROR "${file}: ${line} names ${header}, which is in no place of the layering rules")
      math(EXPR violations "${violations} + 1")
    elseif(NOT to IN_LIST ALLOWED_${from})
      list(JOIN ALLOWED_${from} ", " may)
      message(SEND_ERROR "${file}: ${line} reaches ${to}, but ${from} may use only: ${may}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} includes break the layering")
endif()
list(LENGTH files count)
message(STATUS "layering: ${count} files follow the rules")
