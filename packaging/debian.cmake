# Debian packages, one per install component (cpack -G DEB in the build dir):
#
#   libqelnet3     runtime  libQELnet.so.3, with shlibs, symbols and the ldconfig trigger;
#                           the group qelnet and the lock folder (postinst, tmpfiles.d)
#   libqelnet-dev  dev      qelnet.h, libQELnet.so, the CMake package, qelnet.pc, the example
#   qelnet-tools   tools    qelemu, qelflash, qelrun, qelpath, qelnet-doctor and their man pages
#   probix         probix   the inspector, its icons and desktop entry
#   python3-qelnet python   the Python package qelnet (architecture all)
#
# The packages want a build configured for /usr (-DCMAKE_INSTALL_PREFIX=/usr):
# that gives the multiarch libdir and programs without an RPATH.
set(QEL_DEB_RELEASE 1)
set(QEL_DEB_VERSION ${PROJECT_VERSION}-${QEL_DEB_RELEASE})
set(QEL_DEB_MAINTAINER "QELnet developers <qelnet@example.org>")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages: configure with -DCMAKE_INSTALL_PREFIX=/usr to make them (now ${CMAKE_INSTALL_PREFIX})")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelnet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QELnet developers")
set(CPACK_PACKAGE_CONTACT "${QEL_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged through DESTDIR, so that what is written at install time (qelnet.pc)
# names /usr and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QEL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QEL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE qelnet)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on system libraries from dpkg-shlibdeps; libQELnet.so.3 itself
# is found in the build tree and named by hand below.  The library package
# gets its dependencies, shlibs and symbols files from deb_stage.cmake: left
# to cpack, it would also get maintainer scripts that call ldconfig, which
# the trigger does already.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)

set(CPACK_COMPONENTS_ALL runtime dev tools python)
if(TARGET Probix)
  list(APPEND CPACK_COMPONENTS_ALL probix)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqelnet3)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# postinst: the group qelnet and the lock folder /run/qelnet (lib/link/process_lock.h).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/shlibs
    ${PROJECT_BINARY_DIR}/packaging/symbols ${PROJECT_SOURCE_DIR}/packaging/triggers
    ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "link to QEL Ethernet motion-control cards - runtime library
libQELnet talks to the QEL family of Ethernet motion-control cards over raw
Ethernet frames through libpcap: it lists the network adapters, opens cards,
reads and writes card parameters, commands motion, queues interpolated paths,
drives the card memory and runs G-code programs.
.
This package holds the shared library.  It makes the system group qelnet of
card users and the lock folder /run/qelnet that only root and that group
may use (see /usr/share/doc/libqelnet3 and qelnet-doctor(1)).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqelnet-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Nothing of libpcap: qelnet.h includes none of it and the library is shared.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqelnet3 (= ${QEL_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "link to QEL Ethernet motion-control cards - development files
libQELnet talks to the QEL family of Ethernet motion-control cards over raw
Ethernet frames through libpcap.
.
This package holds the C header qelnet.h, the CMake package QELnet (target
QELnet::QELnet), the pkg-config module qelnet and an example program.")

# The programs that open cards get CAP_NET_RAW and are root:qelnet 0750
# (postinst from rights.postinst.in; the statoverride goes on purge).
function(qel_rights_scripts component package programs)
  set(QEL_PACKAGE ${package})
  set(QEL_CAP_PROGRAMS ${programs})
  foreach(script postinst postrm)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/rights.${script}.in
                   ${PROJECT_BINARY_DIR}/packaging/${component}/${script} @ONLY)
  endforeach()
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
      ${PROJECT_BINARY_DIR}/packaging/${component}/postinst ${PROJECT_BINARY_DIR}/packaging/${component}/postrm
      PARENT_SCOPE)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_STRICT_PERMISSION ON PARENT_SCOPE)
endfunction()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qelnet-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# libcap2-bin: setcap in postinst.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libqelnet3 (= ${QEL_DEB_VERSION}), libcap2-bin")
qel_rights_scripts(TOOLS qelnet-tools "qelflash qelrun")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tools for QEL Ethernet motion-control cards
Command-line programs on libQELnet for the QEL family of Ethernet
motion-control cards:
 qelflash      reads and writes a card's memory and sets its password;
 qelrun        checks and runs G-code programs on a card;
 qelpath       draws the path record of a run as an SVG picture;
 qelemu        a software card on a network interface, for tests;
 qelnet-doctor checks a machine's setup for talking to cards.
.
qelflash and qelrun get the capability cap_net_raw and are made
root:qelnet 0750: root and the members of the group qelnet run them.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qelnet)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, libqelnet3 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "QEL Ethernet motion-control cards from Python 3
The Python package qelnet drives the QEL family of Ethernet motion-control
cards through libQELnet, with ctypes: adapters and card discovery, cards
opened as context managers, parameters, motion and path segments, waits,
card memory, G-code runs and link health.  Failed calls raise one exception
class with the library's status and text.")

set(CPACK_DEBIAN_PROBIX_PACKAGE_NAME probix)
set(CPACK_DEBIAN_PROBIX_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PROBIX_PACKAGE_DEPENDS "libqelnet3 (= ${QEL_DEB_VERSION}), fonts-noto-cjk, libcap2-bin")
qel_rights_scripts(PROBIX probix Probix)
set(CPACK_DEBIAN_PROBIX_DESCRIPTION "inspector for QEL Ethernet motion-control cards
Probix is a small dialog program for technicians: pick the network adapter
and card ID, open the card, see its model, firmware version and date, and
time a run of parameter writes and reads.  It also has a console front end.
.
Capturing raw Ethernet frames needs one right, CAP_NET_RAW: the package gives
the program file cap_net_raw+ep and makes it root:qelnet 0750, so that root
and the members of the group qelnet run it (add its users to that group).
With that capability it starts strictly: no plugins or settings from its
user's environment, the right effective only while a card opens.")

# What each package gets besides its install component: the copyright file,
# the Debian changelog, a lintian override, binaries stripped, man pages
# compressed; and the library's dependencies, shlibs and symbols files.  Done on the staged files, just before the packages are made.
string(TIMESTAMP QEL_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(CPACK_QEL_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
set(CPACK_QEL_COPYRIGHT ${CMAKE_CURRENT_LIST_DIR}/copyright)
set(CPACK_QEL_SYMBOLS ${PROJECT_BINARY_DIR}/packaging/symbols)
set(CPACK_QEL_SHLIBS ${PROJECT_BINARY_DIR}/packaging/shlibs)
set(CPACK_QEL_UPSTREAM_VERSION ${PROJECT_VERSION})
set(CPACK_QEL_NM ${CMAKE_NM})
set(CPACK_QEL_STRIP ${CMAKE_STRIP})
set(CPACK_QEL_SONAME libQELnet.so.${PROJECT_VERSION_MAJOR})
set(CPACK_QEL_SOVERSION ${PROJECT_VERSION_MAJOR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_stage.cmake)

include(CPack)
