# What `cmake --install` and the Debian package carry: the program in bin/, the EDIABAS stand-in
# under lib/morva, the shared files under share/morva (where core/installfolders.h finds them),
# the desktop entry and the icon. Only what the build made is installed: a tree configured
# without tests or tools installs the same program.
#
# Modes are the install's own, never the umask's nor the build tree's: programs 0755, data 0644,
# folders 0755 (install(FILES) and install(TARGETS) set theirs; folders and what install(CODE)
# writes are set here).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_morva_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS morva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A shared library is loaded, never run: 0644, as Debian's policy asks.
install(TARGETS api64 LIBRARY DESTINATION ${MORVA_INSTALL_LIBDIR}/ediabaslib
  PERMISSIONS ${_morva_data_permissions})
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
  file(CHMOD \"\${_target}\" PERMISSIONS ${_morva_data_permissions})
")
foreach(_folder config docs ecu jobs themes translations www)
  install(DIRECTORY ${MORVA_BIN_DIR}/${_folder} DESTINATION ${MORVA_INSTALL_DATADIR}
    OPTIONAL FILE_PERMISSIONS ${_morva_data_permissions}
    DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/morva.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/morva.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/morva)

# The manual page and the bash completion (src/shell/manual writes both from the help's options).
install(FILES ${CMAKE_BINARY_DIR}/manual/morva.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/manual/morva.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME morva)

# The copyright file, the changelog and the AppStream metadata, with the maintainer and the
# homepage of cmake/PackageInfo.cmake. The changelog's newest entry is this version, and its
# entries are the releases the AppStream metadata lists.
set(_packaging ${CMAKE_BINARY_DIR}/packaging)
# A semicolon of the text stands aside while the lines are a CMake list, which it would split.
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog _changelog)
string(REPLACE ";" "@SEMICOLON@" _changelog "${_changelog}")
string(REPLACE "\n" ";" _changelog "${_changelog}")
# Appends the item read so far to the release's list, as XML text.
macro(_morva_release_item)
  if(_item)
    string(REPLACE "&" "&amp;" _item "${_item}")
    string(REPLACE "<" "&lt;" _item "${_item}")
    string(REPLACE ">" "&gt;" _item "${_item}")
    string(REPLACE "@SEMICOLON@" ";" _item "${_item}")
    string(APPEND _items "          <li>${_item}</li>\n")
  endif()
endmacro()
set(_month_numbers Jan 01 Feb 02 Mar 03 Apr 04 May 05 Jun 06 Jul 07 Aug 08 Sep 09 Oct 10 Nov 11
  Dec 12)
set(MORVA_APPSTREAM_RELEASES "")
set(_release_version "")
set(_items "")
set(_item "")
foreach(_line IN LISTS _changelog)
  if(_line MATCHES "^morva \\(([^)]+)\\) ")
    set(_release_version ${CMAKE_MATCH_1})
    if(NOT MORVA_APPSTREAM_RELEASES AND NOT _release_version STREQUAL PROJECT_VERSION)
      message(FATAL_ERROR "packaging/changelog begins with ${_release_version}, the project is "
        "${PROJECT_VERSION}: add its entry")
    endif()
  elseif(_line MATCHES "^  \\* (.*)$")
    _morva_release_item()
    set(_item "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^    (.*)$" AND _item)
    string(APPEND _item " ${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    _morva_release_item()
    set(_day ${CMAKE_MATCH_1})
    set(_year ${CMAKE_MATCH_3})
    list(FIND _month_numbers ${CMAKE_MATCH_2} _month)
    math(EXPR _month "${_month} + 1")
    list(GET _month_numbers ${_month} _month)
    string(APPEND MORVA_APPSTREAM_RELEASES
      "    <release version=\"${_release_version}\" date=\"${_year}-${_month}-${_day}\">\n"
      "      <description>\n        <ul>\n${_items}        </ul>\n      </description>\n"
      "    </release>\n")
    set(_items "")
    set(_item "")
  endif()
endforeach()
string(STRIP "${MORVA_APPSTREAM_RELEASES}" MORVA_APPSTREAM_RELEASES)
set(MORVA_APPSTREAM_RELEASES "    ${MORVA_APPSTREAM_RELEASES}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${_packaging}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${_packaging}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/morva.metainfo.xml.in
  ${_packaging}/${MORVA_APPSTREAM_ID}.metainfo.xml @ONLY)
# Compressed as Debian's policy asks: gzip -9n keeps no name and no time stamp.
execute_process(COMMAND gzip -9nf -k ${_packaging}/changelog RESULT_VARIABLE _gzip_status)
if(NOT _gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${_packaging}/changelog")
endif()
install(FILES ${_packaging}/copyright ${_packaging}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/morva)
# What lintian would say of the package that is not so, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME morva)
install(FILES ${_packaging}/${MORVA_APPSTREAM_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# `cpack -G DEB` in the build tree: a Debian 12 package of the same install. The libraries the
# program and the stand-in link are found by dpkg-shlibdeps; the Qt plug-ins it loads at run time
# (the SQLite driver, the display platforms) are named here.
set(CPACK_PACKAGE_NAME morva)
set(CPACK_PACKAGE_VENDOR "Morva")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Diagnose BMW vehicles and log their data through EDIABAS")
# The long description in lines of at most 80 characters, as lintian asks.
set(CPACK_PACKAGE_DESCRIPTION [=[
A Qt workbench that runs EDIABAS diagnostic jobs, plots and logs their
results, and serves them to browser pages, scripts and AI assistants.
Ships an EDIABAS stand-in with sample ECUs.]=])
set(CPACK_PACKAGE_CONTACT "${MORVA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MORVA_HOMEPAGE}")
# The control files 0644 whatever the umask of the one who packs.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The stand-in lives in a private folder; dpkg-shlibdeps looks for the libraries it links there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${MORVA_BIN_DIR}/ediabaslib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, libqt6svg6")
# What the program loads or starts by name when a feature asks for it, none needed to run: the
# desktop keyring keeps the secrets; lconvert (qt6-l10n-tools) turns the Translation Manager's .po
# files into .qm; Qt's PostgreSQL driver serves the session server ([sessionStore] kind=server);
# xdg-open opens the browser pages and folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, qt6-l10n-tools, libqt6sql6-psql, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
