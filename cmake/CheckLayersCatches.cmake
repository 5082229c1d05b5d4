# The layering check's own test: small trees, each with one include that
# breaks the rules in a way the check must see, and one that keeps them.
#   cmake -DWORK_DIR=... -DLAYERS=<rules> -DCHECK=CheckLayers.cmake -P CheckLayersCatches.cmake
cmake_minimum_required(VERSION 3.25)

# Every tree has these files; a case adds one more.
set(base_files
  "src/engine/Player.h=#pragma once"
  "src/ui/Navigation.h=#pragma once\n#include \"engine/Player.h\""
  "include/tolvo/decoder-plugin.h=#pragma once"
  "tests/support/TestFolders.h=#pragma once\n#include \"engine/Player.h\""
  "tests/ui/navigation_test.cpp=#include \"ui/Navigation.h\"\n#include \"../support/TestFolders.h\"\n#include <gtest/gtest.h>"
  "plugins/flac/FlacPlugin.cpp=#include <tolvo/decoder-plugin.h>")
set(cases
  "keeps=src/engine/mp3/Mp3.cpp=#include \"../Player.h\""
  "upward-relative-in-src=src/engine/Decode.cpp=#include \"../ui/Navigation.h\""
  "upward-relative-in-tests=tests/engine/player_test.cpp=#include \"../../src/ui/Navigation.h\""
  "upward-in-tests=tests/engine/player_test.cpp=#include \"ui/Navigation.h\""
  "plugin-reaching-the-engine=plugins/flac/Extra.cpp=#include <engine/Player.h>"
  "fixture-of-a-higher-test=tests/engine/x_test.cpp=#include \"../ui/navigation_test.cpp\""
  "outside-every-place=src/engine/Stray.cpp=#include \"../../elsewhere/X.h\"")

foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^=]+)=([^=]+)=(.*)$" matched "${case}")
  set(name ${CMAKE_MATCH_1})
  set(tree ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${tree})
  foreach(entry IN LISTS base_files ITEMS "${CMAKE_MATCH_2}=${CMAKE_MATCH_3}")
    string(REGEX MATCH "^([^=]+)=(.*)$" matched "${entry}")
    string(REPLACE "\\n" "\n" text "${CMAKE_MATCH_2}")
    file(WRITE ${tree}/${CMAKE_MATCH_1} "${text}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} "-DLAYERS=${LAYERS}" -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(name STREQUAL "keeps")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${name}: refused an include that keeps the rules:\n${errors}")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${name}: the check let it pass")
  endif()
endforeach()
