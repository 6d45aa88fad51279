# Install layout and the Debian package.
#
#   cmake --install build --prefix /usr          lays the station out under /usr
#   cpack --config build/CPackConfig.cmake       builds tavriner-vurovi_<version>_<arch>.deb
#
# The package's architecture is the machine's (dpkg), or the target's when cross-building;
# -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 sets it outright.
include(GNUInstallDirs)
set(STATION_SHARE ${CMAKE_INSTALL_DATADIR}/tavriner-vurovi)

# ---- Programs -------------------------------------------------------------------------------
install(TARGETS tavriner_vurovi station-db station-invoke RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET cell-sim)
  install(TARGETS cell-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ---- The database set-up and an example settings file (no secrets in it) --------------------
install(FILES backend/db/schema.sql backend/db/seed.sql packaging/station.conf.example
  DESTINATION ${STATION_SHARE})

# ---- Icons: the theme sizes under the product name, and the bundle icon brisol.ico ----------
install(DIRECTORY icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES icons/brisol.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME tavriner_vurovi.svg)
install(FILES icons/brisol.ico icons/brisol.svg DESTINATION ${STATION_SHARE}/icons)

# ---- Desktop entry and kiosk start ----------------------------------------------------------
# The user unit runs the station and restarts it after an abnormal end; the autostart entry,
# copied into an operator's ~/.config/autostart, starts that unit at login. The kiosk unit (a
# system service, not enabled by the package) runs the station alone on tty1 under cage, as the
# kiosk account that the sysusers.d file makes; it pulls in the lockdown unit, which closes the
# keyboard's ways to a console or a reboot while the kiosk runs (kiosk-lockdown).
install(FILES packaging/tavriner_vurovi.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/tavriner-vurovi.service DESTINATION lib/systemd/user)
install(FILES packaging/tavriner-vurovi-kiosk.desktop DESTINATION ${STATION_SHARE}/autostart)
install(FILES packaging/tavriner-vurovi-kiosk.service packaging/tavriner-vurovi-kiosk-lockdown.service
  DESTINATION lib/systemd/system)
install(PROGRAMS packaging/kiosk-lockdown DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tavriner-vurovi)
install(FILES packaging/tavriner-vurovi.sysusers DESTINATION lib/sysusers.d RENAME tavriner-vurovi.conf)

# ---- Health: alert rules for the plant's Prometheus, and the journal upload's drop-in ----------
install(FILES packaging/prometheus/tavriner-vurovi-alerts.yml DESTINATION ${STATION_SHARE}/prometheus)
install(FILES packaging/tavriner-vurovi.tmpfiles DESTINATION lib/tmpfiles.d RENAME tavriner-vurovi.conf)
install(FILES packaging/journal-upload/tavriner-vurovi.conf
  DESTINATION lib/systemd/system/systemd-journal-upload.service.d)

# ---- The icon set is committed; `cmake --build build --target icons` redraws it -------------
pkg_check_modules(ICON_CAIRO IMPORTED_TARGET cairo)
if(ICON_CAIRO_FOUND AND NOT CMAKE_CROSSCOMPILING)
  add_executable(draw_icons EXCLUDE_FROM_ALL icons/draw_icons.cpp)
  target_link_libraries(draw_icons PRIVATE PkgConfig::ICON_CAIRO)
  target_include_directories(draw_icons PRIVATE ${CMAKE_SOURCE_DIR}/backend)
  station_warnings(draw_icons)
  add_custom_target(icons COMMAND draw_icons ${CMAKE_SOURCE_DIR}/icons
    COMMENT "Drawing the icon set into icons/")
endif()

# ---- Debian package -------------------------------------------------------------------------
if(CMAKE_CROSSCOMPILING)
  set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(deb_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(deb_arch amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv7")
    set(deb_arch armhf)
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_arch}" CACHE STRING "Debian architecture of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavriner-vurovi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR tavriner_vurovi)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brisol_tavriner: operator terminal of a production test cell")
# The long description, in lines of at most 80 characters as Debian's control files want.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The full-screen operator station of a production test cell: drives the tester"
  "and the label printer over serial lines, reads and drives GPIO lines, and keeps"
  "users, parts, settings, counters and test reports in MariaDB/MySQL. station-db"
  "sets up the database; a user unit and an autostart entry start the station"
  "full-screen after the operator logs in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tavriner_vurovi maintainers <maintainers@tavriner-vurovi.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server | default-mysql-server, mariadb-client")
# The kiosk unit's compositor, with the Xwayland it does not start without, and polkit: the
# compositor takes the screen through logind, which lets the seat's own (unprivileged) account
# activate its session only by polkit's rules.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cage, polkitd, xwayland")
# The package's copyright file and changelog (gzip -n: the same bytes at every build).
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/changelog OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavriner-vurovi)
# postinst makes the kiosk account and the settings file's group, and locks down a kiosk that runs
# already; prerm stops the kiosk and gives its keyboard back before the package goes; postrm: a
# purge keeps the settings file and the database, and says so; triggers: node_exporter installed
# later gets the link to the health file too.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm
  ${CMAKE_SOURCE_DIR}/packaging/postrm ${CMAKE_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dependencies are the packages of the libraries the programs really link, found by
# dpkg-shlibdeps; a cross build finds them among the target's multiarch libraries (the
# :arm64 packages that `./station package arm64` installs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# ---- Package test: build the .deb, unpack it into a scratch root, start the station from it --
if(NOT DEFINED BUILD_TESTING OR BUILD_TESTING)
  add_test(NAME package_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_test PROPERTIES LABELS package TIMEOUT 120 RUN_SERIAL ON)
endif()
