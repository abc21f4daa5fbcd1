# Read by cpack once per generator. The .deb takes what a plain install puts in place; the .tar.gz
# takes only the program folder (component "portable"), unpacked as olbra-patch-nh0108/ wherever
# it is put.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL portable)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
