# What an install puts beside the programs, and the Debian packages CPack makes of it
# (scripts/package.sh):
#   quarnel-scan  component "scan": the scanner, its manual page, the nightly scan and the watch;
#                 no Qt
#   quarnel       component "window": the desktop window, its .desktop entry and its icon
# The programs' own install rules take their component from CMAKE_INSTALL_DEFAULT_COMPONENT_NAME,
# set in the top CMakeLists.txt.
if(WIN32)
  return()  # the Windows edition ships as a zip: scripts/build-windows.sh
endif()
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/IconSvg.cmake)

# --version prints the project version.
target_link_libraries(quarnel-scan PRIVATE quarnel_version)

# The manual pages, written once in docs/ for scdoc, each installed by its program's package:
# quarnel-scan(1) and quarnel(1). A build without scdoc goes on without them; a package build
# sets QUARNEL_REQUIRE_MAN_PAGE so that no package lacks its page.
option(QUARNEL_REQUIRE_MAN_PAGE "Fail when scdoc is missing instead of leaving out the manual page"
       OFF)
find_program(QUARNEL_SCDOC scdoc)
function(quarnel_man_page name component)
  set(_page_source "${PROJECT_SOURCE_DIR}/docs/${name}.1.scd")
  set(_page "${PROJECT_BINARY_DIR}/docs/${name}.1")
  # Ninja makes an output's folder, Makefiles do not: made here, for every generator.
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/docs")
  add_custom_command(
    OUTPUT "${_page}" "${_page}.gz"
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${QUARNEL_SCDOC} -DSOURCE=${_page_source} -DPAGE=${_page}
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManPage.cmake"
    DEPENDS "${_page_source}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManPage.cmake"
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  add_custom_target(${name}_man_page ALL DEPENDS "${_page}" "${_page}.gz")
  install(FILES "${_page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT ${component})
endfunction()
if(QUARNEL_SCDOC)
  quarnel_man_page(quarnel-scan scan)
  if(TARGET quarnel)
    quarnel_man_page(quarnel window)
  endif()
elseif(QUARNEL_REQUIRE_MAN_PAGE)
  message(FATAL_ERROR "scdoc not found: it makes the manual page (scripts/deps.sh package)")
else()
  message(STATUS "scdoc not found: no manual page (scripts/deps.sh package)")
endif()

# The shipped PHP web-shell patterns, for --regex-file; the shipped rules, for --rules php, with
# their compiled form where the build made one (app/CMakeLists.txt).
install(FILES "${PROJECT_SOURCE_DIR}/signatures/php-webshell.regex"
              "${PROJECT_SOURCE_DIR}/signatures/php.rules"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/quarnel" COMPONENT scan)
if(QUARNEL_SHIPPED_RULES)
  install(FILES "${QUARNEL_SHIPPED_RULES}.db" DESTINATION "${CMAKE_INSTALL_DATADIR}/quarnel"
          COMPONENT scan)
endif()

# The nightly scan and the watch: units disabled until the administrator enables the timer or the
# watch. The units name /usr/bin and /usr/libexec, where the package puts the programs; the two
# wrappers read nightly.conf through nightly-conf.sh, which they source from beside themselves.
set(_systemd "${PROJECT_SOURCE_DIR}/contrib/systemd")
install(FILES "${_systemd}/quarnel-scan.service" "${_systemd}/quarnel-scan.timer"
              "${_systemd}/quarnel-watch.service"
        DESTINATION lib/systemd/system COMPONENT scan)
install(PROGRAMS "${_systemd}/quarnel-nightly-scan" "${_systemd}/quarnel-watch"
        DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/quarnel" COMPONENT scan)
install(FILES "${_systemd}/nightly-conf.sh" DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/quarnel"
        COMPONENT scan)
install(FILES "${_systemd}/quarnel.tmpfiles" DESTINATION lib/tmpfiles.d RENAME quarnel.conf
        COMPONENT scan)
# Installed to /usr, the nightly scan's settings go to /etc (GNUInstallDirs' rule), where dpkg
# keeps an administrator's edits over upgrades; elsewhere they stay under the prefix.
if(CMAKE_INSTALL_FULL_SYSCONFDIR STREQUAL "/etc")
  set(_conf_dir /etc/quarnel)
else()
  set(_conf_dir "${CMAKE_INSTALL_SYSCONFDIR}/quarnel")
endif()
install(FILES "${_systemd}/nightly.conf" "${_systemd}/known-good.txt" DESTINATION "${_conf_dir}"
        COMPONENT scan)

# What Debian asks of every package: a changelog (a native package's: changelog.gz, as the
# project is its own upstream) and a machine-readable copyright in its doc folder.
set(_debian "${PROJECT_SOURCE_DIR}/contrib/debian")
file(STRINGS "${_debian}/changelog" _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^quarnel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "contrib/debian/changelog: its first entry is not ${PROJECT_VERSION}; "
                      "add one for the new version")
endif()
set(_changelog_gz "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/packaging")
add_custom_command(
  OUTPUT "${_changelog_gz}"
  COMMAND gzip -9n -c "${_debian}/changelog" > "${_changelog_gz}"
  DEPENDS "${_debian}/changelog"
  COMMENT "Debian changelog")
add_custom_target(debian_changelog ALL DEPENDS "${_changelog_gz}")
foreach(_component_package IN ITEMS scan:quarnel-scan window:quarnel)
  string(REPLACE ":" ";" _pair "${_component_package}")
  list(GET _pair 0 _component)
  list(GET _pair 1 _package)
  if(_component STREQUAL window AND NOT TARGET quarnel)
    continue()
  endif()
  install(FILES "${_debian}/copyright" "${_changelog_gz}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${_package}" COMPONENT ${_component})
endforeach()

# The scanner's maintainer scripts: systemd reloads the units and the report folder is made at
# install time, a running watch is started again after an upgrade and stopped on removal;
# nightly.conf and the known-good list it names are conffiles.
if(_conf_dir STREQUAL "/etc/quarnel")
  file(WRITE "${PROJECT_BINARY_DIR}/packaging/scan/conffiles"
       "/etc/quarnel/nightly.conf\n/etc/quarnel/known-good.txt\n")
  configure_file("${_debian}/quarnel-scan.postinst" "${PROJECT_BINARY_DIR}/packaging/scan/postinst"
                 COPYONLY)
  configure_file("${_debian}/quarnel-scan.prerm" "${PROJECT_BINARY_DIR}/packaging/scan/prerm"
                 COPYONLY)
  configure_file("${_debian}/quarnel-scan.postrm" "${PROJECT_BINARY_DIR}/packaging/scan/postrm"
                 COPYONLY)
  set(CPACK_DEBIAN_SCAN_PACKAGE_CONTROL_EXTRA
      "${PROJECT_BINARY_DIR}/packaging/scan/conffiles"
      "${PROJECT_BINARY_DIR}/packaging/scan/postinst" "${PROJECT_BINARY_DIR}/packaging/scan/prerm"
      "${PROJECT_BINARY_DIR}/packaging/scan/postrm")
endif()

# CPack's strip leaves the compiler's notes (.comment, .note) in the programs: take them out as
# dh_strip does.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/StripNotes.cmake")
set(CPACK_QUARNEL_STRIP "${CMAKE_STRIP}")

# The window's icon, from the picture the Windows edition's icon is made of.
if(TARGET quarnel)
  quarnel_icon_svg("${PROJECT_SOURCE_DIR}/ui/win32/quarnel_icon.txt"
                   "${PROJECT_BINARY_DIR}/packaging/quarnel.svg")
  install(FILES "${PROJECT_BINARY_DIR}/packaging/quarnel.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT window)
endif()

# The Debian packages.
set(QUARNEL_PACKAGE_MAINTAINER "Quarnel maintainers <maintainers@quarnel.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VENDOR Quarnel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The folder list's absolute /etc path lands in the package, not on the building machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL scan)
if(TARGET quarnel)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUARNEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_SCAN_PACKAGE_NAME quarnel-scan)
set(CPACK_DEBIAN_SCAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_SCAN_PACKAGE_SUGGESTS jq)
set(CPACK_DEBIAN_SCAN_DESCRIPTION
    "find PHP web shells below folders (terminal scanner)
quarnel-scan walks folder trees and prints every file whose text holds
one of a list of signature strings, appending each hit to a hit log. It
prints JSON Lines for other programs, and its exit status tells a hit,
an error, and (with --strict) files it could not read. A systemd timer
for a nightly scan of the folders set in /etc/quarnel/nightly.conf comes
installed but disabled; it alerts on every hit that is not known good,
telling which are new or changed since the night before. A service that
watches the same folders, examining each file as it lands, comes
installed but disabled too.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quarnel)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "find PHP web shells below folders (desktop window)
Quarnel's window: drop a folder on it and every file whose text holds
one of the signature lines is listed and appended to the hit log. The
terminal scanner is in the package quarnel-scan.")

include(CPack)
