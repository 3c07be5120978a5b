# Run first when installing (`cmake --install`, cpack): refuses the install, before anything is
# installed, when a program or library of a component being installed has not been built.
# VELA_BUILT_FILES lists component and built file in turn; VELA_BUILD_DIR is the build directory.
set(vela_missing "")
set(vela_pairs ${VELA_BUILT_FILES})
while(vela_pairs)
  list(POP_FRONT vela_pairs vela_component vela_file)
  if((NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL vela_component)
     AND NOT EXISTS "${vela_file}")
    list(APPEND vela_missing "${vela_file}")
  endif()
endwhile()
if(vela_missing)
  list(JOIN vela_missing "\n  " vela_missing)
  message(FATAL_ERROR "Not built yet:\n  ${vela_missing}\n"
          "Nothing was installed. Build first: cmake --build ${VELA_BUILD_DIR} -j2")
endif()
