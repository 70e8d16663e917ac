# Installation under a prefix (/usr in the package) and the Debian package built with CPack:
#   cmake --install BUILD --prefix /usr           the program, its desktop entry, icons and metadata
#   cpack --config BUILD/CPackConfig.cmake        zdrtutormac_<version>_<arch>.deb in the current folder
# Only the application is installed: the development service, the tests and the benchmarks are
# build-tree programs.
include(GNUInstallDirs)

set(ZDR_APP_ID com.zandoro.ZDRTutorMac)
set(_pkg ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS ZDRTutorMac RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${ZDR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${ZDR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/icons/${ZDR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 16 22 24 32 48 64 128 256)
    install(FILES ${_pkg}/icons/${_size}/${ZDR_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# Debian's documentation files: the copyright and the changelog.
# The manual page and the changelog compressed the way dpkg expects.
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(_manpage ${CMAKE_BINARY_DIR}/packaging/ZDRTutorMac.1.gz)
add_custom_command(OUTPUT ${_changelog} ${_manpage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${_pkg}/changelog > ${_changelog}
    COMMAND gzip -9nc ${_pkg}/ZDRTutorMac.1 > ${_manpage}
    DEPENDS ${_pkg}/changelog ${_pkg}/ZDRTutorMac.1 VERBATIM)
add_custom_target(zdr_package_docs ALL DEPENDS ${_changelog} ${_manpage})
install(FILES ${_pkg}/copyright ${_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zdrtutormac)
install(FILES ${_manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zdrtutormac)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zandoro Desktop Team <desktop@zandoro.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pupils' client of the Zandoro one-to-one tutoring service")
set(CPACK_PACKAGE_DESCRIPTION
    "A pupil signs in with a phone number and a password, opens a lesson from
the service's pages, sees and hears the teacher and shares a whiteboard with
them, and practises questions between lessons. The interface is Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.zandoro.invalid/")
# The shared libraries it links are found by dpkg-shlibdeps; what Qt loads at run time is named here:
# the SQLite driver of the practice store, the window system's platform plugins (X11's and
# Wayland's: without the latter a Wayland-only session cannot start it), Qt's Chinese texts, a
# Chinese font, and a keyring for the remembered password.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, qt6-wayland, qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
include(CPack)
