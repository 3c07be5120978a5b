# Install rules and the Debian package. `cmake --install BUILD --prefix /usr` (with DESTDIR for a
# staging root) installs the program, the release tools, the platform library for other appliance
# programs and the manual pages; `cpack -G DEB` in the build directory packages the same tree.
include(GNUInstallDirs)
# Installing and packaging build only what is installed (scripts/package.sh builds those targets),
# not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The program looks for its texts in "texts/<language>/strings" beside itself, so they go into
# the program's own directory.
set(VELA_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_SBINDIR}
    CACHE STRING "Directory of the installed updater program and its texts")

install(TARGETS updater RUNTIME DESTINATION ${VELA_INSTALL_PROGRAMDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/texts DESTINATION ${VELA_INSTALL_PROGRAMDIR}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS velacksum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS updater-status RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/make-update-dir DESTINATION ${CMAKE_INSTALL_BINDIR})

# The platform library: its public headers (not the *_internal ones) and the static library, with a
# pkg-config file that names what it links against.
file(GLOB VLIB_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/vlib_*.h)
list(FILTER VLIB_PUBLIC_HEADERS EXCLUDE REGEX "_internal\\.h$")
install(FILES ${VLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vlib)
install(TARGETS vlib ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(VLIB_VERSION ${PROJECT_VERSION})
file(RELATIVE_PATH VLIB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vlib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/man/updater.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${CMAKE_SOURCE_DIR}/man/velacksum.1 ${CMAKE_SOURCE_DIR}/man/make-update-dir.1
              ${CMAKE_SOURCE_DIR}/man/updater-status.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME vela-updater)
set(CPACK_PACKAGE_VERSION ${VLIB_VERSION})
set(CPACK_PACKAGE_CONTACT "VOS release engineering <release@vela.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installs a new VOS release onto the network-storage appliance that runs it")
set(CPACK_PACKAGE_DESCRIPTION
    "updater checks that an update may be installed, writes the boot partitions with verification, retries and rollback, stages the BIOS image and leaves the new root archive on a data volume for the next boot. The package also holds the release tools velacksum and make-update-dir and the platform library vlib (static library and headers).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run as child processes, so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xz-utils, coreutils")
# What a program built against the static platform library links with (pkg-config vlib).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjson-c-dev, libicu-dev, libsodium-dev")
include(CPack)
