# cv_embed_files(OUTPUT <cpp> NAMESPACE <ns> ENTRIES <function>=<file> ...)
# Generates <cpp> with one std::string_view <function>() per file, rebuilt
# whenever a file changes.
function(cv_embed_files)
  cmake_parse_arguments(A "" "OUTPUT;NAMESPACE" "ENTRIES" ${ARGN})
  set(depends)
  foreach(entry IN LISTS A_ENTRIES)
    string(FIND "${entry}" "=" eq)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    list(APPEND depends "${path}")
  endforeach()
  string(REPLACE ";" "|" entries "${A_ENTRIES}")
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${A_OUTPUT} -DNAMESPACE=${A_NAMESPACE} "-DENTRIES=${entries}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/effects_embed_script.cmake
    DEPENDS ${depends} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/effects_embed_script.cmake
    VERBATIM)
endfunction()
