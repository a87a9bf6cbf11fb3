# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026-2027 The tsl2581 authors
# What `cmake --install` puts beside the program: its man page, the README,
# the licence (COPYING, AUTHORS: debian/ is not in a release's tarball) and
# a systemd unit that is installed but not enabled.
#
#   cmake --install build/release                 # below /usr/local
#
# The Debian package (debian/) installs these with debhelper instead
# (dh_installman, dh_installdocs, dh_installsystemd) and builds with
# -DTSL2581_INSTALL_DATA=OFF, so that CMake installs the program alone.

option(TSL2581_INSTALL_DATA "Install the man page, README, licence and systemd unit with the program" ON)
if(NOT TSL2581_INSTALL_DATA)
  return()
endif()

set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}")
install(FILES packaging/tsl2581.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md COPYING AUTHORS DESTINATION "${_doc_dir}")
# The unit goes to <prefix>/lib/systemd/system, which systemd reads for
# /usr and /usr/local alike. Its ExecStart names the binary where this
# install puts it: /usr/local/bin/tsl2581 after an install to /usr/local.
# Both units: tsl2581.service (the library's path, root) and
# tsl2581-kernel.service (the kernel's, a dynamic user).
foreach(_unit tsl2581.service tsl2581-kernel.service)
  install(CODE "set(_tsl2581_unit_source [[${PROJECT_SOURCE_DIR}/packaging/${_unit}]])
    set(_tsl2581_unit_staged [[${PROJECT_BINARY_DIR}/packaging/${_unit}]])")
  install(CODE [[
    file(READ "${_tsl2581_unit_source}" _tsl2581_unit)
    string(REPLACE "ExecStart=/usr/bin/tsl2581" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/tsl2581"
      _tsl2581_unit "${_tsl2581_unit}")
    file(WRITE "${_tsl2581_unit_staged}" "${_tsl2581_unit}")
    file(INSTALL "${_tsl2581_unit_staged}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ]])
endforeach()
# What the units need besides, relative to the prefix (systemd and udev read
# lib/ below /usr and /usr/local alike): the group i2c (sysusers.d), the
# lock file (tmpfiles.d), /dev/i2c-N root:i2c 0660 (udev) and the journal
# namespace kept in memory. systemd-sysusers, systemd-tmpfiles --create and
# udevadm trigger apply them before the next boot (docs/packaging.md).
set(_lib lib)
install(FILES packaging/tsl2581.sysusers DESTINATION "${_lib}/sysusers.d" RENAME tsl2581.conf)
install(FILES packaging/tsl2581.tmpfiles DESTINATION "${_lib}/tmpfiles.d" RENAME tsl2581.conf)
install(FILES packaging/60-tsl2581.rules DESTINATION "${_lib}/udev/rules.d")
install(DIRECTORY "packaging/journald@tsl2581.conf.d" DESTINATION "${_lib}/systemd")
install(DIRECTORY "packaging/systemd-journald@tsl2581.service.d" DESTINATION "${_lib}/systemd/system")
