# make install / make uninstall / make package: the player, the decoder module and its GTK view,
# librivelant with its header and pkg-config file, the GStreamer plugin, the demo album, the
# desktop integration (MIME types, .desktop entry, icon), the man page and bash completion.
#
#   PREFIX/bin/rivelant
#   PREFIX/lib/<multiarch>/librivelant.so.1 (and the .so link), pkgconfig/rivelant.pc
#   PREFIX/lib/<multiarch>/rivelant/tolvane.so, tolvane_gtk.so
#   PREFIX/lib/<multiarch>/gstreamer-1.0/libgstrivelant.so
#   PREFIX/include/rivelant.h
#   PREFIX/share/rivelant/album/, share/mime/packages/rivelant.xml,
#   share/applications/rivelant.desktop, share/icons/hicolor/scalable/apps/rivelant.svg,
#   share/man/man1/rivelant.1, share/bash-completion/completions/rivelant
include(GNUInstallDirs)

if(TARGET rivelant)
  install(TARGETS rivelant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET tolvane)
  install(TARGETS tolvane tolvane_gtk LIBRARY DESTINATION ${RIVELANT_MODULE_DIR})
endif()
install(TARGETS rivelant_lib LIBRARY DESTINATION ${RIVELANT_LIBDIR} NAMELINK_SKIP)
install(TARGETS rivelant_lib LIBRARY DESTINATION ${RIVELANT_LIBDIR} NAMELINK_ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/lib/rivelant.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The prefix in the pkg-config file is the one installed to (cmake --install --prefix, CPack).
install(CODE "
  set(RIVELANT_LIBDIR \"${RIVELANT_LIBDIR}\")
  set(RIVELANT_LIB_VERSION \"${RIVELANT_LIB_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/lib/rivelant.pc.in\"
    \"${CMAKE_BINARY_DIR}/rivelant.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/rivelant.pc DESTINATION ${RIVELANT_LIBDIR}/pkgconfig)
if(TARGET gstrivelant)
  install(TARGETS gstrivelant LIBRARY DESTINATION ${RIVELANT_LIBDIR}/gstreamer-1.0)
endif()
if(ALBUM_AVAILABLE)
  install(DIRECTORY ${ALBUM_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/rivelant/album
    FILES_MATCHING PATTERN "*.minigsf" PATTERN "*.gsflib" PATTERN "songs.txt"
    PATTERN "flac" EXCLUDE)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/data/rivelant.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${CMAKE_SOURCE_DIR}/data/rivelant.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/data/rivelant.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/data/rivelant.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/data/rivelant.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME rivelant)

# make package: a .deb whose dependencies are the Debian packages of the libraries it links
# (dpkg-shlibdeps). The MIME database and the desktop menu pick the files up through the
# triggers of shared-mime-info and desktop-file-utils.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rivelant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Rivelant developers <rivelant@rivelant.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "GSF player (Game Boy Advance sound rips) with a C library and a GStreamer plugin")
set(CPACK_PACKAGE_DESCRIPTION
  "Rivelant plays GSF and MINIGSF files by emulating the console's CPU and sound hardware.
It brings the rivelant command (play, render, info, tag, ...), the librivelant C library
with its header and pkg-config file, and the gsfdec GStreamer element.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
