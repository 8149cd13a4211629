# What `cmake --install` and the Debian package carry: the program in bin/, the EDIABAS stand-in
# under lib/morva, the shared files under share/morva (where core/installfolders.h finds them),
# the desktop entry and the icon. Only what the build made is installed: a tree configured
# without tests or tools installs the same program.

install(TARGETS morva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS api64 LIBRARY DESTINATION ${MORVA_INSTALL_LIBDIR}/ediabaslib)
# The process scripts run in; the program looks for it beside itself, then here.
install(TARGETS morva-scripthost RUNTIME DESTINATION ${MORVA_INSTALL_LIBDIR})
# The stand-in's configuration names the installed sample ECUs by their absolute folder, which
# only the install knows (a --prefix or the package's /usr).
install(CODE "
  file(READ \"${MORVA_BIN_DIR}/ediabaslib/EdiabasLib.config\" _config)
  string(REPLACE \"key=\\\"EcuPath\\\" value=\\\"ecu\\\"\"
    \"key=\\\"EcuPath\\\" value=\\\"\${CMAKE_INSTALL_PREFIX}/${MORVA_INSTALL_DATADIR}/ecu\\\"\"
    _config \"\${_config}\")
  set(_target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MORVA_INSTALL_LIBDIR}/ediabaslib/EdiabasLib.config\")
  message(STATUS \"Installing: \${_target}\")
  file(WRITE \"\${_target}\" \"\${_config}\")
")
foreach(_folder config docs ecu jobs themes translations www)
  install(DIRECTORY ${MORVA_BIN_DIR}/${_folder} DESTINATION ${MORVA_INSTALL_DATADIR}
    OPTIONAL USE_SOURCE_PERMISSIONS)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/morva.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/morva.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/morva)

# `cpack -G DEB` in the build tree: a Debian 12 package of the same install. The libraries the
# program and the stand-in link are found by dpkg-shlibdeps; the Qt plug-ins it loads at run time
# (the SQLite driver, the display platforms) are named here.
set(CPACK_PACKAGE_NAME morva)
set(CPACK_PACKAGE_VENDOR "Morva")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Diagnose BMW vehicles and log their data through EDIABAS")
set(CPACK_PACKAGE_DESCRIPTION
  "A Qt workbench that runs EDIABAS diagnostic jobs, plots and logs their results, and serves\n them to browser pages, scripts and AI assistants. Ships an EDIABAS stand-in with sample ECUs.")
set(CPACK_PACKAGE_CONTACT "Morva developers <morva@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stand-in lives in a private folder; dpkg-shlibdeps looks for the libraries it links there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${MORVA_BIN_DIR}/ediabaslib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_STRIP_FILES ON)
include(CPack)
