# Runs the C interface's test in an empty directory of its own, removed
# afterwards when the test passed.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${TEST} ${WORK} ${FIXTURES} ${VERSION} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "capi_test failed (${rc}); its files are left in ${WORK}")
endif()
file(REMOVE_RECURSE ${WORK})
