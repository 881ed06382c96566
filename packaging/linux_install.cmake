# Linux installation: the program with its data folder (module and assets) in one private folder,
# /usr/lib/tavonix, since the program looks for data/ next to itself (links resolved); the command
# tavonix on the PATH as a link to it; a launcher that registers the "tavonix://" scheme handler;
# the icon in the desktop's icon theme. `cpack -G DEB` in the build folder makes the Debian package.
include(GNUInstallDirs)

# Not the multiarch library folder: this holds a program, not libraries others link against.
set(TAVONIX_INSTALL_DIR lib/tavonix)

install(TARGETS tavonix RUNTIME DESTINATION ${TAVONIX_INSTALL_DIR})
# As a target, so the package strips it like the program.
install(TARGETS app LIBRARY DESTINATION ${TAVONIX_INSTALL_DIR}/data)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/images DESTINATION ${TAVONIX_INSTALL_DIR}/data/assets)

file(CREATE_LINK ../${TAVONIX_INSTALL_DIR}/tavonix ${CMAKE_CURRENT_BINARY_DIR}/tavonix-command SYMBOLIC)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/tavonix-command DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME tavonix)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tavonix.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/tavonix.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavonix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/windows/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tavonix.png)

# The scheme handler takes effect once the desktop database knows the launcher (skipped when
# staging into DESTDIR for a package, where the desktop-file-utils trigger does it).
install(CODE "
  if(NOT DEFINED ENV{DESTDIR} OR \"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND \${UPDATE_DESKTOP_DATABASE} \"${CMAKE_INSTALL_FULL_DATADIR}/applications\")
    endif()
  endif()
")

# The Debian package. Its version is the project's; the libraries it needs are computed from the
# binaries (dpkg-shlibdeps), which also brings in Qt's platform plug-ins with libqt6gui6.
set(CPACK_PACKAGE_NAME tavonix)
set(CPACK_PACKAGE_VENDOR Tavonix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tavonix VPN client")
set(CPACK_PACKAGE_DESCRIPTION "Desktop client for the Tavonix service: sign in, see points and traffic bundles, \
connect. Connecting runs a local HTTP proxy on 127.0.0.1:20888 and points the desktop's proxy settings at it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavonix <support@tavonix.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program uses without linking it: the GNOME proxy schema it writes, and the tool that sets
# DNS servers, which only a system with systemd-resolved has.
set(CPACK_DEBIAN_PACKAGE_DEPENDS gsettings-desktop-schemas)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS systemd-resolved)
set(CPACK_GENERATOR DEB)
include(CPack)
