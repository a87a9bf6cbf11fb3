# Debian packages of the light meter, made with CPack's DEB generator.
#
#   cmake -S . -B build/package/amd64 -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/package/amd64
#   (cd build/package/amd64 && cpack -G DEB)
#
# scripts/package does this for amd64, arm64 and armhf. A cross build (one
# of cmake/toolchains/) gets the architecture of its target, and its
# dependencies are computed by dpkg-shlibdeps against the target's
# multiarch libraries (libc6:arm64, libstdc++6:arm64, ... must be installed).
#
# The package holds /usr/bin/tsl2581, its man page, the README, the
# copyright and changelog, and a systemd unit that is installed but not
# enabled. The armhf one also has a preinst that refuses an ARMv6 board.

set(TSL2581_MAINTAINER "tsl2581 developers <tsl2581@users.noreply.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(_pkg_dir "${PROJECT_SOURCE_DIR}/packaging")
set(_pkg_out "${PROJECT_BINARY_DIR}/packaging")
set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}")

# Man page and changelog, compressed as Debian wants them: gzip -9 without
# name or time stamp, so that the same sources give the same bytes.
find_program(TSL2581_GZIP gzip)
if(NOT TSL2581_GZIP)
  message(FATAL_ERROR "gzip not found: sudo apt-get install gzip")
endif()
set(_gzipped)
foreach(_src IN ITEMS tsl2581.1 changelog)
  set(_out "${_pkg_out}/${_src}.gz")
  add_custom_command(OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_pkg_out}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${_pkg_dir}/${_src}" "${_pkg_out}/${_src}"
    COMMAND "${TSL2581_GZIP}" -9nf "${_pkg_out}/${_src}"
    DEPENDS "${_pkg_dir}/${_src}"
    COMMENT "Compressing ${_src}"
    VERBATIM)
  list(APPEND _gzipped "${_out}")
endforeach()
add_custom_target(tsl2581-docs ALL DEPENDS ${_gzipped})

# A stripped install (as cpack makes it) also drops the compiler's .comment
# and .note sections, as Debian's own packages do.
install(CODE "set(_tsl2581_objcopy [[${CMAKE_OBJCOPY}]])")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP AND _tsl2581_objcopy)
    execute_process(COMMAND "${_tsl2581_objcopy}" --remove-section=.comment --remove-section=.note
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/tsl2581"
      RESULT_VARIABLE _tsl2581_result)
    if(NOT _tsl2581_result EQUAL 0)
      message(FATAL_ERROR "objcopy on tsl2581 failed: ${_tsl2581_result}")
    endif()
  endif()
]])

install(FILES "${_pkg_out}/tsl2581.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(EXISTS "${PROJECT_SOURCE_DIR}/README.md")
  install(FILES README.md DESTINATION "${_doc_dir}")
endif()
install(FILES "${_pkg_dir}/copyright" DESTINATION "${_doc_dir}")
install(FILES "${_pkg_out}/changelog.gz" DESTINATION "${_doc_dir}")
# The unit goes to <prefix>/lib/systemd/system: /usr/lib/systemd/system in
# the package, which systemd reads on every Debian and Raspberry Pi OS
# release (bookworm's lintian classifies /lib as unmerged). Its ExecStart
# names the binary where this install puts it: /usr/bin/tsl2581 in the
# package, /usr/local/bin/tsl2581 after "cmake --install" to /usr/local.
install(CODE "set(_tsl2581_unit_source [[${_pkg_dir}/tsl2581.service]])
  set(_tsl2581_unit_staged [[${_pkg_out}/unit/tsl2581.service]])")
install(CODE [[
  file(READ "${_tsl2581_unit_source}" _tsl2581_unit)
  string(REPLACE "ExecStart=/usr/bin/tsl2581" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/tsl2581"
    _tsl2581_unit "${_tsl2581_unit}")
  file(WRITE "${_tsl2581_unit_staged}" "${_tsl2581_unit}")
  file(INSTALL "${_tsl2581_unit_staged}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]])

# The Debian architecture of what this tree builds: the one our toolchain
# files name (so that a cross build needs no dpkg-dev), else the one
# dpkg-architecture gives for the target.
if(CMAKE_CROSSCOMPILING)
  if(NOT TSL2581_DEB_ARCH AND TSL2581_DEBIAN_ARCH)
    set(TSL2581_DEB_ARCH "${TSL2581_DEBIAN_ARCH}")
  endif()
  if(NOT TSL2581_DEB_ARCH AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
      COMMAND dpkg-architecture -qDEB_HOST_ARCH -t "${CMAKE_LIBRARY_ARCHITECTURE}"
      OUTPUT_VARIABLE TSL2581_DEB_ARCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET)
  endif()
  if(NOT TSL2581_DEB_ARCH)
    message(FATAL_ERROR "No Debian architecture for the target "
      "'${CMAKE_LIBRARY_ARCHITECTURE}': install dpkg-dev, or set TSL2581_DEB_ARCH")
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE TSL2581_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TSL2581_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "light meter for a TSL2581 sensor on a Raspberry Pi")
set(CPACK_PACKAGE_DESCRIPTION
"tsl2581 reads a TSL2581 ambient light sensor on the I2C bus of a
Raspberry Pi (header pins 3 and 5, address 0x39) through the bcm2835
library and prints the illuminance in whole lux every 500 ms, until
SIGINT stops it. A reading of 65535 means that the sensor is saturated.
It must run as root, since the I2C master is reached through /dev/mem.

The package also installs a systemd unit, tsl2581.service, which is not
enabled: once enabled it runs the meter as root, sends the readings to
the journal, stops it with SIGINT and restarts it after a failure.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TSL2581_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TSL2581_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the binary's shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files in the package belong to root, directories 0755, files 0644 or 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The armhf package refuses to install on an ARMv6 board (see its preinst).
if(TSL2581_DEB_ARCH STREQUAL "armhf")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg_dir}/armhf/preinst")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
# dpkg-shlibdeps must look for the target's libraries, not the build
# machine's: cpack reads this file when it runs, and the variable reaches
# dpkg-shlibdeps through the environment.
set(_cpack_project_config "${_pkg_out}/CPackProjectConfig.cmake")
file(WRITE "${_cpack_project_config}"
  "set(ENV{DEB_HOST_ARCH} \"${TSL2581_DEB_ARCH}\")\n")
set(CPACK_PROJECT_CONFIG_FILE "${_cpack_project_config}")

include(CPack)
