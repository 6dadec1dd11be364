# Runs at install time: writes the systemd unit with the installed paths and
# installs it with the sysusers.d, tmpfiles.d and logrotate files. The
# configuration folder is /etc for the prefix /usr, as Debian has it, and
# <prefix>/etc otherwise.
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${prefix}/etc")
endif()
set(VOXHALL_BINDIR "${prefix}/bin")
set(VOXHALL_DATADIR "${prefix}/share")
set(source "${VOXHALL_PACKAGING_SOURCE}")
set(unit "${VOXHALL_PACKAGING_BINARY}/voxhall-server.service")
configure_file("${source}/voxhall-server.service.in" "${unit}" @ONLY)

file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE FILES "${unit}")
file(INSTALL DESTINATION "${prefix}/lib/sysusers.d" TYPE FILE
     RENAME voxhall-server.conf FILES "${source}/voxhall-server.sysusers")
file(INSTALL DESTINATION "${prefix}/lib/tmpfiles.d" TYPE FILE
     RENAME voxhall-server.conf FILES "${source}/voxhall-server.tmpfiles")
file(INSTALL DESTINATION "${etc}/logrotate.d" TYPE FILE
     RENAME voxhall-server FILES "${source}/voxhall-server.logrotate")
