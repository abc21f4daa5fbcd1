# Makes the man page from the built command's --help and --version (at build time).
# Parameters: HELP2MAN, PROGRAM, COMMAND_NAME, INCLUDE (extra sections) and OUTPUT (the .1.gz).
#
# help2man is pointed at a symlink named like the installed command, so that the synopsis shows
# the name people type rather than the program file's own. The options and the exit codes come
# from --help; the rest of the page (its description, errors, JSON keys, files, examples) is
# written in INCLUDE.
get_filename_component(directory "${OUTPUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
file(MAKE_DIRECTORY "${directory}/run")
file(CREATE_LINK "${PROGRAM}" "${directory}/run/${COMMAND_NAME}" SYMBOLIC)
# The same page whatever the language of whoever builds (help2man dates the page from
# SOURCE_DATE_EPOCH when it is set).
set(ENV{LC_ALL} C.UTF-8)

# Only --version's first line, the name and version, goes to the page: help2man would put the
# lines after it at the end of the options, as a paragraph of their own.
execute_process(COMMAND "${directory}/run/${COMMAND_NAME}" --version
                OUTPUT_VARIABLE version_text RESULT_VARIABLE result)
string(REGEX MATCH "^[^\n]+" version_line "${version_text}")
if(NOT result EQUAL 0 OR NOT version_line)
  message(FATAL_ERROR "${PROGRAM} --version failed (${result}): ${version_text}")
endif()

execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 --include=${INCLUDE} --output=${page}
          "--version-string=${version_line}" "${directory}/run/${COMMAND_NAME}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}: ${result}")
endif()

# A page that help2man could not fill (no usage found) is of no use to anyone; one whose options
# end in a stray paragraph, or that lists the exit codes twice, misleads.
file(READ "${page}" text)
# --help ends with the exit codes, which help2man would make a subsection of OPTIONS: that
# subsection is replaced by the page's EXIT STATUS, made from the same lines of --help, so that
# each code's meaning is written once, in the program.
execute_process(COMMAND "${directory}/run/${COMMAND_NAME}" --help OUTPUT_VARIABLE help_text RESULT_VARIABLE result)
string(FIND "${help_text}" "\nExit status:\n" exit_start)
if(NOT result EQUAL 0 OR exit_start EQUAL -1)
  message(FATAL_ERROR "${PROGRAM} --help tells no exit status (${result})")
endif()
math(EXPR exit_start "${exit_start} + 14")
string(SUBSTRING "${help_text}" ${exit_start} -1 exit_text)
# Each code as a tagged paragraph, its wrapped lines joined; the note after a blank line as a
# paragraph of its own. Dashes and backslashes as roff wants them.
string(REPLACE "\\" "\\e" exit_text "${exit_text}")
string(REPLACE "-" "\\-" exit_text "${exit_text}")
string(REGEX REPLACE "\n      " " " exit_text "${exit_text}")
string(REGEX REPLACE "(^|\n)  ([0-9]+) +" "\\1.TP\n.B \\2\n" exit_text "${exit_text}")
string(REGEX REPLACE "\n\n" "\n.PP\n" exit_text "${exit_text}")
set(exit_section ".SH \"EXIT STATUS\"\n${exit_text}")
string(FIND "${text}" "\n.SS \"Exit status:\"\n" short_list)
if(short_list EQUAL -1)
  message(FATAL_ERROR "help2man made no exit status subsection of ${PROGRAM}'s --help")
endif()
string(SUBSTRING "${text}" 0 ${short_list} before_list)
string(SUBSTRING "${text}" ${short_list} -1 after_list)
string(SUBSTRING "${after_list}" 1 -1 after_list)
string(FIND "${after_list}" "\n.SH " list_end)
string(SUBSTRING "${after_list}" ${list_end} -1 after_list)
set(text "${before_list}\n${exit_section}${after_list}")
file(WRITE "${page}" "${text}")
string(FIND "${text}" "\n.SH OPTIONS\n" options_start)
if(options_start EQUAL -1)
  message(FATAL_ERROR "help2man found no options in the --help of ${PROGRAM}")
endif()
string(SUBSTRING "${text}" ${options_start} -1 options)
string(SUBSTRING "${options}" 1 -1 options)
string(FIND "${options}" "\n.SH " options_end)
string(SUBSTRING "${options}" 0 ${options_end} options)
if(options MATCHES "\n\\.(PP|P|LP)\n")
  message(FATAL_ERROR "The man page's options end in a paragraph that is no option:\n${options}")
endif()
string(REGEX MATCHALL "\n\\.SH \"EXIT STATUS\"\n" exit_sections "${text}")
list(LENGTH exit_sections exit_section_count)
if(NOT exit_section_count EQUAL 1 OR text MATCHES "[Ee]xit codes?:")
  message(FATAL_ERROR "The man page must list the exit codes once, in EXIT STATUS alone")
endif()

set(FILE "${page}")
include("${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake")
