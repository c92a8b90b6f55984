# The program tree that tests and the start-up benchmark start as a separate
# process: the same launcher, with a libnelvoapp.so that carries the loopback
# service addresses, so the program's requests (the cold-start bootstrap and
# everything after it) stay on this machine and fail at once.
#
#   <build>/tests/loopback_app/nelvovpn              a copy of the launcher: it
#       loads lib/libnelvoapp.so beside its own path (a link would resolve to
#       bin/nelvovpn and load the product library)
#   <build>/tests/loopback_app/lib/libnelvoapp.so    the loopback library, and a
#       copy of libnelvounicode.so, which it opens from beside itself
#   assets, data, openvpn_binaries, nelvo-ks-helper  links into bin/
#   <build>/tests/share                              a link to <build>/share (icons)
#   <build>/tests/assets                             a link to bin/assets (for the test programs)
set(NELVO_LOOPBACK_APP_DIR ${CMAKE_BINARY_DIR}/tests/loopback_app)

nelvo_add_app_library(nelvoapp_loopback nelvo_app_constants_loopback)
set_target_properties(nelvoapp_loopback PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${NELVO_LOOPBACK_APP_DIR}/lib)

set(NELVO_LOOPBACK_LAUNCHER ${NELVO_LOOPBACK_APP_DIR}/nelvovpn)
add_custom_command(OUTPUT ${NELVO_LOOPBACK_LAUNCHER}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nelvovpn> ${NELVO_LOOPBACK_LAUNCHER}
  DEPENDS nelvovpn
  COMMENT "Copying the launcher into the loopback program tree"
  VERBATIM)

set(NELVO_LOOPBACK_LINKS_STAMP ${CMAKE_CURRENT_BINARY_DIR}/loopback_app_links.stamp)
set(link_commands)
foreach(entry assets data openvpn_binaries nelvo-ks-helper)
  list(APPEND link_commands
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${NELVO_OUT}/${entry} ${NELVO_LOOPBACK_APP_DIR}/${entry})
endforeach()
# The launcher searches share/icons beside its own folder for the window icon:
# <build>/tests/share points at the build tree's <build>/share. The test
# programs in <build>/tests find the real asset files through <build>/tests/assets.
list(APPEND link_commands
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_BINARY_DIR}/share ${CMAKE_BINARY_DIR}/tests/share
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${NELVO_OUT}/assets ${CMAKE_BINARY_DIR}/tests/assets)
add_custom_command(OUTPUT ${NELVO_LOOPBACK_LINKS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NELVO_LOOPBACK_APP_DIR}
  ${link_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${NELVO_LOOPBACK_LINKS_STAMP}
  VERBATIM)

set(NELVO_LOOPBACK_UNICODE ${NELVO_LOOPBACK_APP_DIR}/lib/libnelvounicode.so)
add_custom_command(OUTPUT ${NELVO_LOOPBACK_UNICODE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${NELVO_LOOPBACK_APP_DIR}/lib
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nelvounicode> ${NELVO_LOOPBACK_UNICODE}
  DEPENDS nelvounicode
  VERBATIM)

add_custom_target(nelvo_loopback_app ALL
  DEPENDS ${NELVO_LOOPBACK_LAUNCHER} ${NELVO_LOOPBACK_LINKS_STAMP} ${NELVO_LOOPBACK_UNICODE})
add_dependencies(nelvo_loopback_app nelvoapp_loopback nelvo_assets)
