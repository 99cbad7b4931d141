# Installing the program as a desktop application (`make install`), and its Debian package
# (`make package`, CPack): the program, its desktop entry (opening MIDI files and packages), the
# icon in the usual sizes, the .tolva file type, and the package's copyright and changelog.
include(GNUInstallDirs)

set(_desktop ${CMAKE_SOURCE_DIR}/resources/desktop)
install(TARGETS tolva-studio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_desktop}/tolva-studio.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_desktop}/tolva-studio.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 16 32 48 64 128 256)
    install(FILES ${_desktop}/tolva-studio-${_size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
        RENAME tolva-studio.png)
endforeach()
install(FILES ${_desktop}/tolva-studio-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
    RENAME tolva-studio.xml)

# The Debian package's documents and the manual page, compressed as policy wants.
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
set(_manual ${CMAKE_BINARY_DIR}/packaging/tolva-studio.1.gz)
add_custom_command(OUTPUT ${_changelog} ${_manual}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_changelog}
    COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/tolva-studio.1 > ${_manual}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/tolva-studio.1)
add_custom_target(tolva_package_documents ALL DEPENDS ${_changelog} ${_manual})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolva-studio)
install(FILES ${_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolva-studio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolva Studio")
set(CPACK_PACKAGE_CONTACT "Tolva Studio developers <dev@tolva.studio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live backing-track player for bands")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolva Studio plays setlists of MIDI songs and .tolva stem packages back to\nback, through a built-in SoundFont synthesizer or an external sound module,\nwith click, transpose, an eight-family mixer that a MIDI controller drives,\nkaraoke lyrics, chords and sections, and a web page for the band's phones.\nIt also renders MIDI files into stem packages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tolva.studio/")
# The libraries the program links (found by dpkg-shlibdeps), a General MIDI SoundFont to play
# with, and JACK when wanted (the framework opens it at run time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "timgm6mb-soundfont | fluid-soundfont-gm | musescore-general-soundfont")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
