# Install rules and the Debian package (`make package`). Included from the
# top-level CMakeLists.txt after the executables are defined.
#
# The page stays embedded in the executables, so the install is the two
# binaries plus what a desktop needs to find them: the desktop entry, the
# icon in every size the icon theme asks for, the AppStream metadata and the
# manual pages.
set(VT_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VT_APP_ID app.vintrel.ftp)
# The date of the release named by the project version; bump both together.
set(VT_RELEASE_DATE 2026-12-15)
set(VT_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 00:00:00 +0000")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)
# Installing (and so packaging) takes what is built and builds nothing: the
# whole tree holds tests and benchmarks the package never ships, and
# `make package` builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# One version for everything: both executables print it, the metadata,
# the manual pages and the package carry it.
foreach(exe vintrel vintrel-bridge)
  if(TARGET ${exe})
    target_compile_definitions(${exe} PRIVATE VT_VERSION="${PROJECT_VERSION}")
    install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

set(vt_pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${vt_pkg_out})
configure_file(${VT_PACKAGING_DIR}/${VT_APP_ID}.metainfo.xml.in ${vt_pkg_out}/${VT_APP_ID}.metainfo.xml @ONLY)

# Manual pages and the changelog are installed compressed, as Debian wants
# them; -n keeps the file name and time out, so the bytes depend only on the
# text.
find_program(VT_GZIP gzip REQUIRED)
set(vt_pkg_files)
foreach(page vintrel vintrel-bridge)
  configure_file(${VT_PACKAGING_DIR}/${page}.1.in ${vt_pkg_out}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${vt_pkg_out}/${page}.1.gz
                     COMMAND ${VT_GZIP} -9n -c ${vt_pkg_out}/${page}.1 > ${vt_pkg_out}/${page}.1.gz
                     DEPENDS ${vt_pkg_out}/${page}.1)
  list(APPEND vt_pkg_files ${vt_pkg_out}/${page}.1.gz)
  install(FILES ${vt_pkg_out}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${VT_PACKAGING_DIR}/changelog.in ${vt_pkg_out}/changelog @ONLY)
add_custom_command(OUTPUT ${vt_pkg_out}/changelog.gz
                   COMMAND ${VT_GZIP} -9n -c ${vt_pkg_out}/changelog > ${vt_pkg_out}/changelog.gz
                   DEPENDS ${vt_pkg_out}/changelog)
list(APPEND vt_pkg_files ${vt_pkg_out}/changelog.gz)

# The icon is drawn once, as SVG; the bitmaps the icon theme looks up first
# are made from it here.
set(VT_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(VT_RSVG_CONVERT rsvg-convert)
if(VT_RSVG_CONVERT)
  foreach(size ${VT_ICON_SIZES})
    set(png ${vt_pkg_out}/icons/${size}x${size}/${VT_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${vt_pkg_out}/icons/${size}x${size}
                       COMMAND ${VT_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VT_PACKAGING_DIR}/${VT_APP_ID}.svg
                       DEPENDS ${VT_PACKAGING_DIR}/${VT_APP_ID}.svg)
    list(APPEND vt_pkg_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
else()
  message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: the installed icon will be the SVG only")
endif()
add_custom_target(vt_packaging_files ALL DEPENDS ${vt_pkg_files})

install(FILES ${VT_PACKAGING_DIR}/${VT_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VT_PACKAGING_DIR}/${VT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vt_pkg_out}/${VT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${VT_PACKAGING_DIR}/copyright ${vt_pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vintrel-ftp)
# The static libssh2 (cmake/libssh2.cmake) is a deliberate copy: say so to lintian.
if(VT_LIBSSH2 STREQUAL "libssh2::libssh2_static")
  install(FILES ${VT_PACKAGING_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME vintrel-ftp)
endif()

# The Debian package. Library dependencies come from dpkg-shlibdeps; only
# what the binaries load at run time by name is listed: WebKit aborts at
# start without a Mesa driver.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vintrel-ftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vintrel FTP developers")
set(CPACK_PACKAGE_CONTACT "The Vintrel FTP developers <developers@ftp.vintrel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for FTP, FTPS and SFTP servers")
# A package always installs under /usr, whatever prefix this build tree
# was configured with for `cmake --install`.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ftp.vintrel.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libgl1-mesa-dri)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vintrel FTP shows this computer and a server side by side and copies files\n\
and folder trees between them in the background. It speaks FTP, FTPS with\n\
explicit TLS and SFTP, checks SSH host keys, keeps saved sites, with their\n\
passwords in the desktop keyring, and opens ftp, ftps and sftp links.")
include(CPack)
