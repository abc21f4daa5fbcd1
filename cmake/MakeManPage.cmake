# Makes the man page from the built program's --help and --version (at build time).
# Parameters: HELP2MAN, PROGRAM, COMMAND_NAME, INCLUDE (extra sections) and OUTPUT (the .1.gz).
#
# help2man is pointed at a symlink named like the installed command, so that the synopsis shows
# the name people type rather than the program file's own.
get_filename_component(directory "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
file(MAKE_DIRECTORY "${directory}/run")
file(CREATE_LINK "${PROGRAM}" "${directory}/run/${COMMAND_NAME}" SYMBOLIC)
execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --include=${INCLUDE} --output=${page}
          "${directory}/run/${COMMAND_NAME}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}: ${result}")
endif()
# A page that help2man could not fill (no usage found) is of no use to anyone.
file(STRINGS "${page}" options REGEX "^\\.SH OPTIONS$")
if(NOT options)
  message(FATAL_ERROR "help2man found no options in the --help of ${PROGRAM}")
endif()
set(FILE "${page}")
include("${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake")
