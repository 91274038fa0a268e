# Runs layering.cmake over small trees, one per case, and fails when its verdict
# differs from the one expected. Run by ctest:
#   cmake -DWORK=<scratch folder> -P tests/layering_cases.cmake
if(NOT WORK)
  message(FATAL_ERROR "usage: cmake -DWORK=<scratch folder> -P layering_cases.cmake")
endif()

# file under src/ | its include line | ok or fault
set(cases
  "platform/linux/x11/x11_desktop.cc|#include \"platform/linux/identity/app_identity.h\"|ok"
  "platform/linux/session/desktop_session.cc|#include \"platform/linux/atspi/accessibility_atspi.h\"|ok"
  "platform/linux/wayland/dbus/bus.cc|#include \"platform/linux/wayland/sources.h\"|ok"
  "platform/linux/pixels/area_scale.cc|#include <dbus/dbus.h>|ok"
  "platform/linux/pixels/area_scale.cc|#include \"image/area_axis.h\"|ok"
  "platform/linux/pixels/area_scale.cc|#include \"platform/linux/x11/connection.h\"|fault"
  "platform/linux/pixels/area_scale.cc|#include <platform/linux/x11/connection.h>|fault"
  "platform/linux/pixels/area_scale.cc|  #  include \"platform/linux/session/backoff.h\"|fault"
  "platform/linux/dbus/bus.h|#include \"platform/linux/wayland/sources.h\"|fault"
  "platform/linux/identity/app_identity.cc|#include \"platform/linux/pixels/area_scale.h\"|fault"
  "platform/linux/wayland/wayland_desktop.cc|#include \"platform/linux/x11/x11_desktop.h\"|fault"
  "platform/linux/atspi/bus.cc|#include \"platform/linux/session/reconnector.h\"|fault"
  "platform/linux/tesseract/ocr.cc|#include \"platform/linux/nowhere/thing.h\"|fault"
  "platform/linux/elsewhere/thing.cc|#include \"core/platform.h\"|fault"
  "core/platform.h|#include <platform/basic/basic.h>|fault"
  "core/platform.h|#include \"screen/ax.h\"|fault"
)

set(failures "")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  file(REMOVE_RECURSE ${WORK}/src)
  file(WRITE ${WORK}/src/${file} "${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CMAKE_CURRENT_LIST_DIR}/layering.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    set(got ok)
  else()
    set(got fault)
    if(NOT err MATCHES "${file}")
      list(APPEND failures "${file} with ${line}: the fault does not name the file:\n${err}")
    endif()
  endif()
  if(NOT got STREQUAL expected)
    list(APPEND failures "${file} with ${line}: ${got}, expected ${expected}\n${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/src)

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "layering verdicts differ:\n${text}")
endif()
message(STATUS "layering: every case judged as expected")
