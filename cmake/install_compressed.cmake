# Run when installing: writes VELA_SOURCE compressed with "gzip -9n" (no name, no time stamp) as
# VELA_NAME into VELA_DESTINATION under the prefix (and DESTDIR), mode 0644, and records it in the
# install manifest.
set(vela_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VELA_DESTINATION}")
set(vela_file "${vela_dir}/${VELA_NAME}")
message(STATUS "Installing: ${vela_file}")
file(MAKE_DIRECTORY "${vela_dir}")
execute_process(COMMAND "${VELA_GZIP}" -9n -c "${VELA_SOURCE}" OUTPUT_FILE "${vela_file}"
                RESULT_VARIABLE vela_result)
if(NOT vela_result EQUAL 0)
  file(REMOVE "${vela_file}")
  message(FATAL_ERROR "gzip could not compress ${VELA_SOURCE} into ${vela_file}: ${vela_result}")
endif()
file(CHMOD "${vela_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vela_file}")
