# How programs outside this tree find the installed library: the CMake package
# QELnet (find_package(QELnet 3) gives the target QELnet::QELnet) and the
# pkg-config module qelnet.  Both go with the header into the component dev.
include(CMakePackageConfigHelpers)

set(QEL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QELnet)

set_target_properties(QELnet PROPERTIES EXPORT_NAME QELnet)
install(EXPORT QELnetTargets NAMESPACE QELnet:: DESTINATION ${QEL_CMAKE_PACKAGE_DIR} COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QELnetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QELnetConfig.cmake INSTALL_DESTINATION ${QEL_CMAKE_PACKAGE_DIR})
# The soname changes with the major version only, so any 3.x serves a request for 3.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QELnetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QELnetConfig.cmake ${PROJECT_BINARY_DIR}/QELnetConfigVersion.cmake
  DESTINATION ${QEL_CMAKE_PACKAGE_DIR} COMPONENT dev)

# libpcap is linked by the shared library alone and qelnet.h includes none of
# it: a program needs neither its compile flags nor, linked against the shared
# library, its link flags.  It is named under Libs.private only (which
# pkg-config gives for --static alone), never as Requires.private, whose
# compile flags pkg-config would hand to every user.
set(QEL_PC_LIBS_PRIVATE "Libs.private: -lpcap")
# The prefix in the file is the one installed to (cmake --install --prefix,
# cpack), known only at install time: the template is filled in twice, the
# second time into a folder of its own per destination, so that two installs
# at once (the package tests run side by side) do not share the file.
set(QEL_PC_PREFIX "@QEL_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qelnet.pc.in ${PROJECT_BINARY_DIR}/qelnet.pc.in @ONLY)
install(CODE "
  set(QEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  string(MD5 qel_pc_tag \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(qel_pc \"${PROJECT_BINARY_DIR}/qelnet-pc/\${qel_pc_tag}/qelnet.pc\")
  configure_file(\"${PROJECT_BINARY_DIR}/qelnet.pc.in\" \"\${qel_pc}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${qel_pc}\")"
  COMPONENT dev)
