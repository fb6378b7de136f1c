# Runs in cpack after the install components are staged (one folder per
# component under CPACK_TEMPORARY_DIRECTORY) and before the packages are made:
# adds what a Debian package carries beyond the install rules, and strips the
# binaries.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(qel_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component})
  if(NOT IS_DIRECTORY ${root})
    continue()
  endif()
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${package})

  file(COPY ${CPACK_QEL_COPYRIGHT} DESTINATION ${doc}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(COPY ${CPACK_QEL_CHANGELOG} DESTINATION ${doc}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  qel_gzip(${doc}/changelog.Debian)
  # The project's own changes by version: Debian's name for them is changelog.gz.
  if(EXISTS ${doc}/CHANGELOG.md)
    file(RENAME ${doc}/CHANGELOG.md ${doc}/changelog)
    qel_gzip(${doc}/changelog)
  endif()

  # Not uploaded to Debian: there is no bug of an intent to package to close.
  file(WRITE ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/${package}
       "# Built from the QELnet tree, not uploaded to Debian: no ITP bug to close.\n"
       "${package}: initial-upload-closes-no-bugs\n")

  # Binaries stripped as Debian strips them: no symbol tables, no .comment.
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    set(how --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND how --strip-unneeded)
    endif()
    execute_process(COMMAND ${CPACK_QEL_STRIP} ${how} ${file} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${CPACK_QEL_STRIP} ${file} failed")
    endif()
  endforeach()

  file(GLOB_RECURSE pages ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      qel_gzip(${page})
    endif()
  endforeach()
endforeach()

# libqelnet3: what it depends on, and what a program built on it must depend
# on (shlibs, and per function the symbols file: every export, available since
# this version).
file(GLOB libraries ${CPACK_TEMPORARY_DIRECTORY}/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/lib/*/libQELnet.so.*
     ${CPACK_TEMPORARY_DIRECTORY}/runtime${CPACK_PACKAGING_INSTALL_PREFIX}/lib/libQELnet.so.*)
list(FILTER libraries EXCLUDE REGEX "/libQELnet\\.so\\.[0-9]+$")
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one staged libQELnet.so.<version>, found: ${libraries}")
endif()
execute_process(COMMAND ${CPACK_QEL_NM} -D --defined-only ${libraries}
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CPACK_QEL_NM} -D ${libraries} failed")
endif()
string(REGEX MATCHALL "[ \t][A-Za-z][ \t]+QEL_[A-Za-z0-9_]+" entries "${nm_out}")
set(lines "${CPACK_QEL_SONAME} ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} #MINVER#\n")
string(APPEND lines "* Build-Depends-Package: ${CPACK_DEBIAN_DEV_PACKAGE_NAME}\n")
set(names)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*[ \t]" "" name "${entry}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
list(REMOVE_DUPLICATES names)
foreach(name IN LISTS names)
  string(APPEND lines " ${name}@Base ${CPACK_QEL_UPSTREAM_VERSION}\n")
endforeach()
file(WRITE ${CPACK_QEL_SYMBOLS} "${lines}")
file(WRITE ${CPACK_QEL_SHLIBS}
     "libQELnet ${CPACK_QEL_SOVERSION} ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${CPACK_QEL_UPSTREAM_VERSION})\n")

set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/qel-shlibdeps)
file(REMOVE_RECURSE ${scratch})
file(WRITE ${scratch}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O ${libraries} WORKING_DIRECTORY ${scratch}
                OUTPUT_VARIABLE shlibdeps ERROR_VARIABLE shlibdeps_error RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE ${scratch})
if(NOT rc EQUAL 0 OR NOT shlibdeps MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps ${libraries} failed: ${shlibdeps_error}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${shlibdeps}")
# Read by cpack's Debian generator, which runs after this script.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${depends}")
