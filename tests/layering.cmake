# Fails when a file under src/ includes a folder of a higher layer, or a folder
# of its own layer other than its own. Run by ctest:
#   cmake -DSRC=<source>/src -P tests/layering.cmake
#
# The layers, lowest first; folders on one line are neighbours that do not
# include each other. A new folder under src/ must be placed here.
set(VESK_LAYERS
  "text image journal"      # Unicode text rules; pixel arithmetic; the journal, a host that includes no folder of the tool
  "core"                    # wire writer, run configuration, platform interfaces
  "privacy"
  "extract"
  "screen"
  "engine condense oneshot"
  "shell platform"          # the process shell; the backends behind core/platform.h
  "main"                    # the programs: a shell over chosen backends
)

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source>/src -P layering.cmake")
endif()

set(index 0)
foreach(line IN LISTS VESK_LAYERS)
  string(REPLACE " " ";" folders "${line}")
  foreach(f IN LISTS folders)
    set(layer_${f} ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cc)
set(faults "")
foreach(rel IN LISTS files)
  string(REGEX REPLACE "/.*" "" own "${rel}")
  if(NOT DEFINED layer_${own})
    list(APPEND faults "${rel}: folder '${own}' has no layer in tests/layering.cmake")
    continue()
  endif()
  file(STRINGS ${SRC}/${rel} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(inc IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${inc}")
    if(target STREQUAL own)
      continue()
    endif()
    if(NOT DEFINED layer_${target})
      list(APPEND faults "${rel}: includes '${target}/', which has no layer")
    elseif(NOT layer_${target} LESS layer_${own})
      list(APPEND faults "${rel}: ${own}/ may not include ${target}/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "layering faults:\n${text}")
endif()
list(LENGTH files n)
message(STATUS "layering: ${n} files, none includes a higher layer")
