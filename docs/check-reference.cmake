# Builds the reference with the check configuration (DOXYFILE) and fails on
# any warning, printing them all: doxygen writes them to LOG.
file(REMOVE ${LOG})
get_filename_component(log_dir ${LOG} DIRECTORY)
file(MAKE_DIRECTORY ${log_dir})
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(warnings "")
if(EXISTS ${LOG})
  file(READ ${LOG} warnings)
endif()
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "the reference has warnings (doxygen exit status ${status}):\n${warnings}${err}")
endif()
message(STATUS "reference built without a warning")
