# The inspector's dialog logic: no UI framework, no QELnet link.  Included by
# inspector/ and, when the program itself is not built (no Qt, or
# QEL_BUILD_INSPECTOR=OFF), by tests/inspector/ so that its tests still run.
set(PROBIX_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(probix_logic STATIC
  ${PROBIX_DIR}/dialog_templates.cpp
  ${PROBIX_DIR}/probix_dlg.cpp
  ${PROBIX_DIR}/file_version.cpp)
target_include_directories(probix_logic PUBLIC ${PROBIX_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_features(probix_logic PUBLIC cxx_std_20)
