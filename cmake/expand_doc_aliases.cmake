# cmake -DDOXYFILE=docs/Doxyfile.in -DHEADER=include/qelnet.h -DOUT=FILE -P expand_doc_aliases.cmake
#
# Writes the header as it is installed: every comment line that holds only a
# Doxygen alias of the reference (" * @qel_write_statuses") becomes the
# alias's text, one comment line per "^^", so that a reader of the installed
# header sees the statuses and not a name that only Doxygen knows.  Fails
# when an alias is left.
file(READ ${DOXYFILE} doxyfile)
file(READ ${HEADER} text)
# CMake lists split at ';': keep the texts' semicolons out of the way.
string(REPLACE ";" "@QEL_SEMICOLON@" doxyfile "${doxyfile}")
string(REPLACE ";" "@QEL_SEMICOLON@" text "${text}")
string(REGEX MATCHALL "\"qel_[a-z_]+=[^\"]*\"" aliases "${doxyfile}")
if(NOT aliases)
  message(FATAL_ERROR "${DOXYFILE}: no ALIASES of the form \"qel_name=text\"")
endif()
foreach(alias IN LISTS aliases)
  string(REGEX REPLACE "^\"([a-z_]+)=.*\"$" "\\1" name "${alias}")
  string(REGEX REPLACE "^\"[a-z_]+=(.*)\"$" "\\1" body "${alias}")
  string(REPLACE "^^" "\n * " body "${body}")
  string(REPLACE "\n * @${name}\n" "\n * ${body}\n" text "${text}")
endforeach()
if(text MATCHES "@qel_[a-z_]+")
  message(FATAL_ERROR "${HEADER}: ${CMAKE_MATCH_0} is not an alias of ${DOXYFILE}, or not alone on its line")
endif()
string(REPLACE "@QEL_SEMICOLON@" ";" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
