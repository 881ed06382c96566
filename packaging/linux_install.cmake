# Linux installation: the program with its data folder (module and assets) in one private folder,
# since the program looks for data/ next to itself; a launcher that registers the "tavonix://" scheme
# handler; the icon in the desktop's icon theme.
include(GNUInstallDirs)

set(TAVONIX_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/tavonix)
set(TAVONIX_INSTALLED_PROGRAM ${CMAKE_INSTALL_PREFIX}/${TAVONIX_INSTALL_DIR}/tavonix)

install(TARGETS tavonix RUNTIME DESTINATION ${TAVONIX_INSTALL_DIR})
install(FILES $<TARGET_FILE:app> DESTINATION ${TAVONIX_INSTALL_DIR}/data)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/images DESTINATION ${TAVONIX_INSTALL_DIR}/data/assets)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/tavonix.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/tavonix.desktop @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavonix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/assets/images/windows/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tavonix.png)

# The scheme handler takes effect once the desktop database knows the launcher (skipped when
# staging into DESTDIR for a package, whose install scripts do it).
install(CODE "
  if(NOT DEFINED ENV{DESTDIR} OR \"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND \${UPDATE_DESKTOP_DATABASE} \"${CMAKE_INSTALL_FULL_DATADIR}/applications\")
    endif()
  endif()
")
