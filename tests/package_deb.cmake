# Makes the Debian package of this build tree afresh in OUT_DIR, for the
# package test: cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT_DIR=... -P package_deb.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -B "${OUT_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc})")
endif()
