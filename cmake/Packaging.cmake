# Install layout and packages (tools/package.sh builds them).
#
# The program looks for the product database beside its own file, so it lives in a folder of its
# own; the command on the PATH is a relative symlink into that folder. The .deb carries this layout
# and nothing else: no maintainer scripts, so removing it leaves nothing behind. The .tar.gz
# carries the program folder alone, for a workstation that does not take packages.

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

install(TARGETS OLBRADURADIRURI RUNTIME DESTINATION ${OLBRA_PROGRAM_DIR} COMPONENT system)

file(MAKE_DIRECTORY "${packaging_binary}")
file(CREATE_LINK ../${OLBRA_PROGRAM_DIR}/OLBRADURADIRURI "${packaging_binary}/${OLBRA_PACKAGE_NAME}" SYMBOLIC)
install(FILES "${packaging_binary}/${OLBRA_PACKAGE_NAME}" DESTINATION bin COMPONENT system)

install(FILES "${packaging_source}/copyright" DESTINATION ${OLBRA_DOC_DIR} COMPONENT system)

# The changelog is written by hand; a version raised without a new entry must not be packaged.
file(STRINGS "${packaging_source}/changelog" changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_head MATCHES "^${OLBRA_PACKAGE_NAME} \\(${version_pattern}\\) ")
  message(WARNING "packaging/changelog has no entry for version ${PROJECT_VERSION} yet: installing will fail")
  install(CODE "message(FATAL_ERROR \"packaging/changelog has no entry for version ${PROJECT_VERSION}\")"
          COMPONENT system)
endif()
set(changelog_gz "${packaging_binary}/changelog.gz")
add_custom_command(OUTPUT "${changelog_gz}"
  COMMAND ${CMAKE_COMMAND} -E copy "${packaging_source}/changelog" "${packaging_binary}/changelog"
  COMMAND ${CMAKE_COMMAND} -DFILE=${packaging_binary}/changelog -P "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
  DEPENDS "${packaging_source}/changelog" "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
  VERBATIM)
add_custom_target(olbra_changelog ALL DEPENDS "${changelog_gz}")
install(FILES "${changelog_gz}" DESTINATION ${OLBRA_DOC_DIR} COMPONENT system)

# The man page is the program's own --help and --version, so it is made from the built program.
# A sanitized build would run it under the leak checker at build time, and is never installed.
find_program(OLBRA_HELP2MAN help2man)
if(OLBRA_HELP2MAN AND NOT OLBRA_SANITIZE)
  set(manpage "${packaging_binary}/man/${OLBRA_PACKAGE_NAME}.1.gz")
  add_custom_command(OUTPUT "${manpage}"
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${OLBRA_HELP2MAN} -DPROGRAM=$<TARGET_FILE:OLBRADURADIRURI>
            -DCOMMAND_NAME=${OLBRA_PACKAGE_NAME} -DINCLUDE=${packaging_source}/${OLBRA_PACKAGE_NAME}.h2m
            -DOUTPUT=${manpage} -P "${CMAKE_CURRENT_LIST_DIR}/MakeManPage.cmake"
    DEPENDS OLBRADURADIRURI "${packaging_source}/${OLBRA_PACKAGE_NAME}.h2m"
            "${CMAKE_CURRENT_LIST_DIR}/MakeManPage.cmake" "${CMAKE_CURRENT_LIST_DIR}/GzipFile.cmake"
    VERBATIM)
  add_custom_target(olbra_manpage ALL DEPENDS "${manpage}")
  install(FILES "${manpage}" DESTINATION share/man/man1 COMPONENT system)
else()
  install(CODE "message(FATAL_ERROR \"No man page was made: configure a build without OLBRA_SANITIZE, with help2man installed\")"
          COMPONENT system)
endif()

# The archive's program folder; only the .tar.gz asks for it (see PackagingPerGenerator.cmake).
install(TARGETS OLBRADURADIRURI RUNTIME DESTINATION ${OLBRA_PACKAGE_NAME} COMPONENT portable EXCLUDE_FROM_ALL)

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
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OLBRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs Qt's X11 platform plugin, which no library link names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)

set(CPACK_ARCHIVE_PORTABLE_FILE_NAME "${OLBRA_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

include(CPack)
