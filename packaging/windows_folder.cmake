# The Windows folder a user unpacks and runs (cmake --install into any folder): the program, its
# module at data/app.so with the assets, the Qt libraries with the plug-ins the program loads, and
# the C++ runtime of the compiler. scripts/windows-build lists every binary's imports against it.
find_package(Qt6 REQUIRED COMPONENTS Core)
get_filename_component(TAVONIX_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)

install(TARGETS tavonix RUNTIME DESTINATION .)
install(FILES $<TARGET_FILE:app> DESTINATION data)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/images DESTINATION data/assets)

foreach(module Core Gui Widgets Network)
  install(FILES ${TAVONIX_QT_PREFIX}/bin/Qt6${module}.dll DESTINATION .)
endforeach()
# Window system, native look, TLS for the service's HTTPS API, and the tray icon's .ico file.
foreach(plugin platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend imageformats/qico)
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES ${TAVONIX_QT_PREFIX}/plugins/${plugin}.dll DESTINATION ${folder})
endforeach()

# The compiler's runtime, shared by the program, its module and Qt.
foreach(runtime libstdc++-6 libgcc_s_seh-1 libwinpthread-1)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}.dll
                  OUTPUT_VARIABLE runtime_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(runtime_file "${runtime_file}" REALPATH)
  install(FILES ${runtime_file} DESTINATION .)
endforeach()
# Shipped stripped: debugging information is for the build folder.
install(CODE "
  file(GLOB_RECURSE shipped \"\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\${CMAKE_INSTALL_PREFIX}/*.exe\" \"\${CMAKE_INSTALL_PREFIX}/data/app.so\")
  foreach(binary \${shipped})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \"\${binary}\")
  endforeach()
")

# The setup program's script, with the project version; scripts/windows-build runs makensis on it
# over the laid-out folder.
set(TAVONIX_ICON_FILE ${PROJECT_SOURCE_DIR}/assets/images/windows/icon.ico)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows_installer.nsi.in ${CMAKE_BINARY_DIR}/packaging/tavonix-setup.nsi @ONLY)
