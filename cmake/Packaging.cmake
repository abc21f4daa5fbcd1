# Install layout and packages (tools/package.sh builds them).
#
# The program looks for the product database beside its own file, so it lives in a folder of its
# own, with the command that starts it; the command on the PATH is a relative symlink to that
# command. Two .debs share that folder without sharing a file:
#   olbra-patch-nh0108         the command alone (Qt Core and SQLite), its man page: what a
#                              deployment tool installs, with no desktop libraries and no menu entry;
#   olbra-patch-nh0108-window  the window program, its menu entry and icons; it depends on the
#                              command of the same version, which starts it when given no arguments.
# Neither has maintainer scripts, so removing them leaves nothing behind. The .tar.gz carries the
# program folder alone, for a workstation that does not take packages. tools/package.sh sets
# SOURCE_DATE_EPOCH, from which cpack takes every time stamp of the packages.

set(OLBRA_PACKAGE_NAME olbra-patch-nh0108)
set(OLBRA_PROGRAM_DIR lib/${OLBRA_PACKAGE_NAME})
set(OLBRA_DOC_DIR share/doc/${OLBRA_PACKAGE_NAME})
set(OLBRA_PACKAGE_MAINTAINER "OLBRA Patch maintainers <olbra-patch@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name and e-mail address")
set(packaging_source "${PROJECT_SOURCE_DIR}/packaging")
set(packaging_binary "${PROJECT_BINARY_DIR}/packaging")

# A directory made while installing gets these modes whatever the umask of whoever packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The two programs of the folder: the window program and the command, which starts the window
# program beside its own file when given no arguments.
set(olbra_programs OLBRADURADIRURI olbra-patch-nh0108)
set(OLBRA_WINDOW_PACKAGE_NAME ${OLBRA_PACKAGE_NAME}-window)
set(OLBRA_WINDOW_DOC_DIR share/doc/${OLBRA_WINDOW_PACKAGE_NAME})

# Stripping as Debian strips: the compiler's .comment section goes too, in every package.
# olbra_install_programs(DESTINATION COMPONENT PROGRAM... [EXCLUDE_FROM_ALL])
function(olbra_install_programs destination component)
  set(programs ${ARGN})
  set(options)
  if("EXCLUDE_FROM_ALL" IN_LIST programs)
    list(REMOVE_ITEM programs EXCLUDE_FROM_ALL)
    set(options EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${programs} RUNTIME DESTINATION ${destination} COMPONENT ${component} ${options})
  foreach(program IN LISTS programs)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${program}\"
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
          message(FATAL_ERROR \"objcopy --remove-section=.comment ${program} failed: \${result}\")
        endif()
      endif()" COMPONENT ${component} ${options})
  endforeach()
endfunction()
olbra_install_programs(${OLBRA_PROGRAM_DIR} command olbra-patch-nh0108)
olbra_install_programs(${OLBRA_PROGRAM_DIR} window OLBRADURADIRURI)

file(MAKE_DIRECTORY "${packaging_binary}")
file(CREATE_LINK ../${OLBRA_PROGRAM_DIR}/${OLBRA_PACKAGE_NAME} "${packaging_binary}/${OLBRA_PACKAGE_NAME}" SYMBOLIC)
install(FILES "${packaging_binary}/${OLBRA_PACKAGE_NAME}" DESTINATION bin COMPONENT command)

# The desktop's menu entry starts the command without arguments, that is the window; its icon is
# the window's own, drawn at the theme's sizes from the XPM the window shows.
install(FILES "${packaging_source}/${OLBRA_PACKAGE_NAME}.desktop" DESTINATION share/applications COMPONENT window)
# The window's package depends on the command's package for the command its menu entry starts.
install(FILES "${packaging_source}/${OLBRA_WINDOW_PACKAGE_NAME}.lintian-overrides"
        DESTINATION share/lintian/overrides RENAME ${OLBRA_WINDOW_PACKAGE_NAME} COMPONENT window)
set(OLBRA_ICON_SIZES 32 48 64 128)
set(window_icon "${PROJECT_SOURCE_DIR}/ZOVedevUvoVivOD/window/frmUpdateMe.xpm")
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(icon_files)
  foreach(size IN LISTS OLBRA_ICON_SIZES)
    set(icon "${packaging_binary}/icons/${size}x${size}/${OLBRA_PACKAGE_NAME}.png")
    add_custom_command(OUTPUT "${icon}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${packaging_binary}/icons/${size}x${size}"
      COMMAND Python3::Interpreter "${packaging_source}/xpm-to-png.py" "${window_icon}" ${size} "${icon}"
      DEPENDS "${window_icon}" "${packaging_source}/xpm-to-png.py"
      VERBATIM)
    install(FILES "${icon}" DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT window)
    list(APPEND icon_files "${icon}")
  endforeach()
  add_custom_target(olbra_icons ALL DEPENDS ${icon_files})
else()
  install(CODE "message(FATAL_ERROR \"No icons were drawn: configure with python3 installed\")" COMPONENT window)
endif()

# Each package has its copyright and changelog in its own folder, as Debian wants them.
install(FILES "${packaging_source}/copyright" DESTINATION ${OLBRA_DOC_DIR} COMPONENT command)
install(FILES "${packaging_source}/copyright" DESTINATION ${OLBRA_WINDOW_DOC_DIR} COMPONENT window)

# The changelog is written by hand; a version raised without a new entry must not be packaged.
file(STRINGS "${packaging_source}/changelog" changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_head MATCHES "^${OLBRA_PACKAGE_NAME} \\(${version_pattern}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} yet: installing will fail")
  install(CODE "message(FATAL_ERROR \"packaging/changelog has no entry for version ${PROJECT_VERSION}\")"
          COMPONENT command)
endif()
set(changelog_gz "${packaging_binary}/changelog.gz")
add_custom_command(OUTPUT "${changelog_gz}"
  COMMAND ${CMAKE_COMMAND} -E copy "${packaging_source}/changelog" "${packaging_binary}/changelog"
  COMMAND ${CMAKE_COMMAND} -DFILE=${packaging_binary}/changelog -P "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
  DEPENDS "${packaging_source}/changelog" "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
  VERBATIM)
add_custom_target(olbra_changelog ALL DEPENDS "${changelog_gz}")
install(FILES "${changelog_gz}" DESTINATION ${OLBRA_DOC_DIR} COMPONENT command)
install(FILES "${changelog_gz}" DESTINATION ${OLBRA_WINDOW_DOC_DIR} COMPONENT window)

# The man page is the command's own --help and --version, so it is made from the built command
# (on Qt Core alone: making it needs no display).
# A sanitized build would run it under the leak checker at build time, and is never installed.
find_program(OLBRA_HELP2MAN help2man)
if(OLBRA_HELP2MAN AND NOT OLBRA_SANITIZE)
  set(manpage "${packaging_binary}/man/${OLBRA_PACKAGE_NAME}.1.gz")
  add_custom_command(OUTPUT "${manpage}"
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${OLBRA_HELP2MAN} -DPROGRAM=$<TARGET_FILE:olbra-patch-nh0108>
            -DCOMMAND_NAME=${OLBRA_PACKAGE_NAME} -DINCLUDE=${packaging_source}/${OLBRA_PACKAGE_NAME}.h2m
            -DOUTPUT=${manpage} -P "${CMAKE_CURRENT_LIST_DIR}/MakeManPage.cmake"
    DEPENDS olbra-patch-nh0108 "${packaging_source}/${OLBRA_PACKAGE_NAME}.h2m"
            "${CMAKE_CURRENT_LIST_DIR}/MakeManPage.cmake" "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
    VERBATIM)
  add_custom_target(olbra_manpage ALL DEPENDS "${manpage}")
  install(FILES "${manpage}" DESTINATION share/man/man1 COMPONENT command)
else()
  install(CODE "message(FATAL_ERROR \"No man page was made: configure a build without OLBRA_SANITIZE, with help2man installed\")"
          COMPONENT command)
endif()

# The archive's program folder; only the .tar.gz asks for it (see PackagingPerGenerator.cmake).
olbra_install_programs(${OLBRA_PACKAGE_NAME} portable ${olbra_programs} EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME ${OLBRA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "OLBRA Patch maintainers")
set(CPACK_PACKAGE_CONTACT "${OLBRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OLBRA data patch NH0108 for the product database")
# Wrapped by hand: the control file takes the lines as they are.
set(CPACK_PACKAGE_DESCRIPTION "\
Corrects the NH panel's reference data for PRO-negative strains of
N. gonorrhoeae in the OLBRA product database and records the patch in the
product's update history.

Run without arguments it opens the patch window. Its command line reports
whether a database carries the patch (--status) or applies it without a
window (--apply), for deployment tools.")
# The .debs, one a component, each with its own summary (the first line) and description.
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "\
OLBRA data patch NH0108 for the product database, command line
Corrects the NH panel's reference data for PRO-negative strains of
N. gonorrhoeae in the OLBRA product database and records the patch in the
product's update history.

This package holds the command line alone, on Qt Core and SQLite: it reports
whether a database carries the patch (--status), applies it (--apply) or
puts back a copy (--restore), for deployment tools. The patch window is in
${OLBRA_WINDOW_PACKAGE_NAME}.")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "\
OLBRA data patch NH0108 for the product database, patch window
Corrects the NH panel's reference data for PRO-negative strains of
N. gonorrhoeae in the OLBRA product database and records the patch in the
product's update history.

This package holds the patch window and its menu entry; the command
${OLBRA_PACKAGE_NAME}, run without arguments, opens it.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OLBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME ${OLBRA_PACKAGE_NAME})
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${OLBRA_WINDOW_PACKAGE_NAME})
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION science)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION science)
# Depends comes from the programs' library links (dpkg-shlibdeps): Qt's X11 platform plugin is in
# libqt6gui6, which the window program links. The window's package also needs the command of its
# own version, which starts it; an earlier olbra-patch-nh0108 held the window's files itself.
# The Wayland plugin is a package of its own, for a Wayland session without X11. libssl3's
# libcrypto, loaded when there, computes the SHA-256 of a backup or a copy to restore faster than
# Qt's own code, which stands in without it.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "${OLBRA_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_BREAKS "${OLBRA_PACKAGE_NAME} (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WINDOW_PACKAGE_REPLACES "${OLBRA_PACKAGE_NAME} (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_COMMAND_PACKAGE_RECOMMENDS "libssl3")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-wayland")

set(CPACK_ARCHIVE_PORTABLE_FILE_NAME "${OLBRA_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

include(CPack)
