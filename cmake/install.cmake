# Install rules and the Debian packages. `cmake --install BUILD --prefix /usr` (with DESTDIR for a
# staging root) installs the program with its texts, the release tools, the platform library for
# other appliance programs and the manual pages; `cpack -G DEB` in the build directory packages the
# same tree as three packages, one per install component:
#   runtime  vela-updater        what an appliance needs: programs under /usr/sbin and /usr/bin,
#                                the texts under /usr/share/vela-updater
#   dev      vela-updater-dev    the platform library: headers, libvlib.a, vlib.pc
#   tools    vela-updater-tools  the release tools velacksum, make-update-dir and sign-update-dir
# An install rule without a COMPONENT belongs to the runtime package (see CMakeLists.txt).
#
# Installing builds nothing: it needs the programs and the library built (any build of the
# README's commands builds them) and refuses, before it installs anything, when one of the
# components being installed lacks one. The compressed files are made while installing.

# The library goes into the multiarch directory (lib/<triplet>) whatever the prefix the build was
# configured for, as in the package: GNUInstallDirs picks it only for a build configured for /usr.
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
                                   OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)
# `make install` builds only what is installed, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# First of all: every built file of the components being installed must be there.
install(CODE "set(VELA_BUILT_FILES runtime \"$<TARGET_FILE:updater>\"
  runtime \"$<TARGET_FILE:updater-status>\" tools \"$<TARGET_FILE:velacksum>\"
  tools \"$<TARGET_FILE:sign-update-dir>\" dev \"$<TARGET_FILE:vlib>\")
set(VELA_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_check.cmake\")" ALL_COMPONENTS)

set(VELA_PACKAGE_VERSION ${PROJECT_VERSION})
set(VELA_RUNTIME_PACKAGE vela-updater)
set(VELA_DEV_PACKAGE vela-updater-dev)
set(VELA_TOOLS_PACKAGE vela-updater-tools)
# The texts of the volume-wide check, kept for the release tools to copy beside the program in an
# update directory (the program reads "texts/<language>/strings" beside itself).
set(VELA_INSTALL_TEXTSDIR ${CMAKE_INSTALL_DATADIR}/vela-updater)
set(VELA_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_SBINDIR}
    CACHE STRING "Directory of the installed updater program")

find_program(GZIP_PROGRAM gzip REQUIRED)

# Installs `source` (relative to the source tree, or absolute) compressed as `name`.gz into
# `destination` (relative to the prefix) for `component`, compressed while installing with
# "gzip -9n", as Debian's policy asks (cmake/install_compressed.cmake).
function(vela_install_compressed source name destination component)
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  install(CODE "set(VELA_GZIP \"${GZIP_PROGRAM}\")
set(VELA_SOURCE \"${source}\")
set(VELA_DESTINATION \"${destination}\")
set(VELA_NAME \"${name}.gz\")
include(\"${CMAKE_SOURCE_DIR}/cmake/install_compressed.cmake\")" COMPONENT ${component})
endfunction()

# Installs the manual page `page` (man/NAME.SECTION) for `component`.
function(vela_install_manual_page page component)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
  vela_install_compressed(${page} ${name} ${CMAKE_INSTALL_MANDIR}/man${section} ${component})
endfunction()

# The runtime package: the program and its texts.
install(TARGETS updater RUNTIME DESTINATION ${VELA_INSTALL_PROGRAMDIR} COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/texts DESTINATION ${VELA_INSTALL_TEXTSDIR} COMPONENT runtime
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
vela_install_manual_page(man/updater.8 runtime)
install(TARGETS updater-status RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
vela_install_manual_page(man/updater-status.1 runtime)

# The release tools.
install(TARGETS velacksum sign-update-dir RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tools)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/make-update-dir DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tools)
vela_install_manual_page(man/velacksum.1 tools)
vela_install_manual_page(man/make-update-dir.1 tools)
vela_install_manual_page(man/sign-update-dir.1 tools)

# The platform library: its public headers (not the *_internal ones) and the static library, with a
# pkg-config file that names what it links against.
file(GLOB VLIB_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/vlib_*.h)
list(FILTER VLIB_PUBLIC_HEADERS EXCLUDE REGEX "_internal\\.h$")
install(FILES ${VLIB_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vlib COMPONENT dev)
install(TARGETS vlib ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
set(VLIB_VERSION ${PROJECT_VERSION})
file(RELATIVE_PATH VLIB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/vlib.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vlib.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vlib.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# Every package carries the copyright file and the changelog in /usr/share/doc/<package>.
configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
foreach(component runtime dev tools)
  string(TOUPPER ${component} upper)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${VELA_${upper}_PACKAGE})
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION ${docdir} COMPONENT ${component})
  vela_install_compressed(${CMAKE_BINARY_DIR}/changelog changelog ${docdir} ${component})
endforeach()

set(CPACK_PACKAGE_NAME ${VELA_RUNTIME_PACKAGE})
set(CPACK_PACKAGE_VERSION ${VELA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "VOS release engineering <release@vela.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VELA_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
# Run as a child process, so shlibdeps cannot see it (cksum comes with the essential coreutils).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "xz-utils")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "installs a new VOS release onto the appliance that runs it
updater checks that an update may be installed, writes the boot partitions
with verification, retries and rollback, stages the BIOS image and leaves the
new root archive on a data volume for the next boot. The package holds the
program and the texts of its volume-wide check, which the release tools copy
beside the program in an update directory.")

# Files that moved out of the single package of the earlier version.
set(VELA_MOVED_FROM_RUNTIME "${VELA_RUNTIME_PACKAGE} (<< ${VELA_PACKAGE_VERSION})")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VELA_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What a program built against the static library links with (pkg-config vlib requires them).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libjson-c-dev, libicu-dev, libsodium-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS ${VELA_MOVED_FROM_RUNTIME})
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES ${VELA_MOVED_FROM_RUNTIME})
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "VOS appliance platform library (development files)
vlib is the platform library under the VOS updater: key-value files, string
lists and hashes, processes, named locks, the service configuration store and
device identity. The package holds its headers, the static library libvlib.a
and the pkg-config file vlib.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VELA_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
# make-update-dir compresses with xz and copies the runtime package's texts.
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "xz-utils")
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS ${VELA_MOVED_FROM_RUNTIME})
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES ${VELA_MOVED_FROM_RUNTIME})
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "release tools for VOS updates
velacksum writes and verifies the boot checksum file checksum.vela of a
directory, on the appliance and on build hosts. make-update-dir builds an
update directory as the updater expects it unpacked on the appliance, for
tests and demonstrations. sign-update-dir signs an update directory with a
minisign key (SHA256SUMS and SHA256SUMS.minisig) for appliances that trust
only signed updates.")
include(CPack)
