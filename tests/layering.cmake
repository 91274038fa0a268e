# Fails when a file under src/ includes a folder of a higher layer, or a folder
# of its own layer other than its own; and, inside platform/linux, a floor above
# its own or a neighbour. Both include forms count ("..." and <...>). Run by ctest:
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

# The floors inside platform/linux, lowest first, in the same way: a new folder
# under platform/linux must be placed here.
set(VESK_LINUX_FLOORS
  "pixels identity dbus"              # picture arithmetic; who an application is; the session bus
  "atspi x11 wayland tesseract"       # one backend each (a Wayland compositor's sources and grabbers)
  "session"                           # chooses X11 or Wayland and makes each backend again when it goes
)

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<source>/src -P layering.cmake")
endif()

# Gives each folder of the lines after `prefix` the index of its line, as ${prefix}_<folder>.
function(number_floors prefix)
  set(index 0)
  foreach(line IN LISTS ARGN)
    string(REPLACE " " ";" folders "${line}")
    foreach(f IN LISTS folders)
      set(${prefix}_${f} ${index} PARENT_SCOPE)
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
number_floors(layer ${VESK_LAYERS})
number_floors(floor ${VESK_LINUX_FLOORS})

# An include line's path, quoted or in angle brackets, is the second group.
set(include_re "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cc)
set(faults "")
foreach(rel IN LISTS files)
  string(REGEX REPLACE "/.*" "" own "${rel}")
  if(NOT DEFINED layer_${own})
    list(APPEND faults "${rel}: folder '${own}' has no layer in tests/layering.cmake")
    continue()
  endif()
  set(own_floor "")
  if(rel MATCHES "^platform/linux/([^/]+)/")
    set(own_floor ${CMAKE_MATCH_1})
    if(NOT DEFINED floor_${own_floor})
      list(APPEND faults "${rel}: folder 'platform/linux/${own_floor}' has no floor in tests/layering.cmake")
      set(own_floor "")
    endif()
  endif()
  file(STRINGS ${SRC}/${rel} includes REGEX "${include_re}")
  foreach(inc IN LISTS includes)
    string(REGEX MATCH "${include_re}" _ "${inc}")
    set(form "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(NOT path MATCHES "^([^/]+)/")
      continue()  # a header of this folder's own build (generated) or of the system
    endif()
    set(target ${CMAKE_MATCH_1})
    # In angle brackets only the folders of src/ are ours; the rest are the system's.
    if(form STREQUAL "<" AND NOT DEFINED layer_${target})
      continue()
    endif()
    if(NOT target STREQUAL own)
      if(NOT DEFINED layer_${target})
        list(APPEND faults "${rel}: includes '${target}/', which has no layer")
      elseif(NOT layer_${target} LESS layer_${own})
        list(APPEND faults "${rel}: ${own}/ may not include ${target}/")
      endif()
      continue()
    endif()
    if(own_floor STREQUAL "" OR NOT path MATCHES "^platform/linux/([^/]+)/")
      continue()
    endif()
    set(target_floor ${CMAKE_MATCH_1})
    if(target_floor STREQUAL own_floor)
      continue()
    endif()
    if(NOT DEFINED floor_${target_floor})
      list(APPEND faults "${rel}: includes 'platform/linux/${target_floor}/', which has no floor")
    elseif(NOT floor_${target_floor} LESS floor_${own_floor})
      list(APPEND faults "${rel}: platform/linux/${own_floor}/ may not include platform/linux/${target_floor}/")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "layering faults:\n${text}")
endif()
list(LENGTH files n)
message(STATUS "layering: ${n} files, none includes a higher layer or floor")
