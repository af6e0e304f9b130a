# The embedded web files: a generator built for the build machine turns a folder into a table
# source (brotli-compressed files, perfect hash over the paths, script hashes).
add_executable(zq_embed ${CMAKE_CURRENT_SOURCE_DIR}/embed/main.cpp)
target_link_libraries(zq_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)
set_target_properties(zq_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/build-tools)

# zq_embed_web_files(ROOT dir OUTPUT file.cpp [NAMESPACE ns] [FUNCTION name])
# The table is generated again whenever a file of the folder changes, appears or goes away.
function(zq_embed_web_files)
  cmake_parse_arguments(E "" "ROOT;OUTPUT;NAMESPACE;FUNCTION" "" ${ARGN})
  if(NOT E_NAMESPACE)
    set(E_NAMESPACE zq::shell)
  endif()
  if(NOT E_FUNCTION)
    set(E_FUNCTION embedded_web_files)
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${E_ROOT}/*)
  list(SORT files)
  # A list that changes content when a file is removed, since a shorter dependency list alone
  # does not make the build run the step again.
  string(REPLACE ";" "\n" listing "${files}")
  file(CONFIGURE OUTPUT ${E_OUTPUT}.files CONTENT "${listing}\n")
  add_custom_command(
    OUTPUT ${E_OUTPUT}
    COMMAND zq_embed --root ${E_ROOT} --output ${E_OUTPUT} --namespace ${E_NAMESPACE}
            --function ${E_FUNCTION}
    DEPENDS zq_embed ${files} ${E_OUTPUT}.files
    COMMENT "Embedding the web files of ${E_ROOT}"
    VERBATIM)
endfunction()

# The program's own table, from the front-end folder that the application configuration names
# (relative to config/).
set(zq_config_dir ${CMAKE_SOURCE_DIR}/config)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zq_config_dir}/application.json)
file(READ ${zq_config_dir}/application.json zq_application_json)
string(JSON zq_frontend_dist GET "${zq_application_json}" build frontendDist)
cmake_path(ABSOLUTE_PATH zq_frontend_dist BASE_DIRECTORY ${zq_config_dir} NORMALIZE)
zq_embed_web_files(ROOT ${zq_frontend_dist} OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/embedded_web_files.cpp)
add_library(zq_embedded STATIC ${CMAKE_CURRENT_BINARY_DIR}/embedded_web_files.cpp)
get_target_property(zq_shell_type zq_shell TYPE)
if(zq_shell_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(zq_shell INTERFACE zq_embedded)
else()
  target_link_libraries(zq_shell PUBLIC zq_embedded)
endif()
