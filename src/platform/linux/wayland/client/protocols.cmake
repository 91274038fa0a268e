# Client code for the Wayland protocols the sources and grabbers speak (wlr/ and
# idle/), generated into the build directory with wayland-scanner. Three come with
# Debian's protocol packages; the wlroots ones are not packaged there, so their
# XML lives in wlr/protocols/.
# The generated interface tables are C: as C++ their const definitions would
# lose external linkage.
enable_language(C)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_package(PlasmaWaylandProtocols REQUIRED)

set(_wlr_dir ${CMAKE_CURRENT_LIST_DIR}/../wlr/protocols)
set(_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
set(_protocols
    "ext-idle-notify-v1=${WAYLAND_PROTOCOLS_DIR}/staging/ext-idle-notify/ext-idle-notify-v1.xml"
    "kde-idle=${PLASMA_WAYLAND_PROTOCOLS_DIR}/idle.xml"
    "xdg-output-unstable-v1=${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml"
    "wlr-foreign-toplevel-management-unstable-v1=${_wlr_dir}/wlr-foreign-toplevel-management-unstable-v1.xml"
    "wlr-screencopy-unstable-v1=${_wlr_dir}/wlr-screencopy-unstable-v1.xml")

file(MAKE_DIRECTORY ${_gen_dir})
set(_gen_headers "")
set(_gen_code "")
foreach(p ${_protocols})
  string(REPLACE "=" ";" p ${p})
  list(GET p 0 name)
  list(GET p 1 xml)
  if(NOT EXISTS ${xml})
    message(FATAL_ERROR "Wayland protocol ${name} not found at ${xml}")
  endif()
  set(header ${_gen_dir}/${name}-client-protocol.h)
  set(code ${_gen_dir}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header} DEPENDS ${xml})
  add_custom_command(OUTPUT ${code} COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code} DEPENDS ${xml})
  list(APPEND _gen_headers ${header})
  list(APPEND _gen_code ${code})
endforeach()
target_sources(vesk_wayland_client PRIVATE ${_gen_headers} ${_gen_code})
target_include_directories(vesk_wayland_client PUBLIC ${_gen_dir})

# The compositor's side of wlr-foreign-toplevel, for tests that play a
# compositor sending what a real one would not.
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
set(_server_header ${_gen_dir}/wlr-foreign-toplevel-management-unstable-v1-server-protocol.h)
add_custom_command(OUTPUT ${_server_header}
  COMMAND ${WAYLAND_SCANNER} server-header ${_wlr_dir}/wlr-foreign-toplevel-management-unstable-v1.xml ${_server_header}
  DEPENDS ${_wlr_dir}/wlr-foreign-toplevel-management-unstable-v1.xml)
add_custom_target(vesk_wayland_wlr_server_header DEPENDS ${_server_header})
add_library(vesk_wayland_wlr_testserver INTERFACE)
add_dependencies(vesk_wayland_wlr_testserver vesk_wayland_wlr_server_header)
target_include_directories(vesk_wayland_wlr_testserver INTERFACE ${_gen_dir})
target_link_libraries(vesk_wayland_wlr_testserver INTERFACE vesk_wayland_wlr PkgConfig::WAYLAND_SERVER)
