# The engine runs the openvpn program from <executable dir>/openvpn_binaries.
# Debian's openvpn links against the system's libraries, so the program alone
# is copied (no libraries beside it, no library search path for the child).
set(NELVO_SYSTEM_OPENVPN /usr/sbin/openvpn CACHE FILEPATH "openvpn program placed beside the launcher")
if(EXISTS ${NELVO_SYSTEM_OPENVPN})
  set(NELVO_BUNDLED_OPENVPN ${NELVO_OUT}/openvpn_binaries/openvpn)
  add_custom_command(
    OUTPUT ${NELVO_BUNDLED_OPENVPN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NELVO_OUT}/openvpn_binaries
    COMMAND ${CMAKE_COMMAND} -E copy ${NELVO_SYSTEM_OPENVPN} ${NELVO_BUNDLED_OPENVPN}
    DEPENDS ${NELVO_SYSTEM_OPENVPN}
    COMMENT "Placing openvpn in openvpn_binaries"
    VERBATIM)
  add_custom_target(nelvo_openvpn_bundle ALL DEPENDS ${NELVO_BUNDLED_OPENVPN})
  install(PROGRAMS ${NELVO_SYSTEM_OPENVPN} DESTINATION bin/openvpn_binaries RENAME openvpn)
else()
  message(WARNING "openvpn not found at ${NELVO_SYSTEM_OPENVPN}; the engine will report it missing")
endif()
