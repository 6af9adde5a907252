# Effect application, clip console, render watch, notifications and the
# Workflow Integration plug-in. Included by resolve/CMakeLists.txt after the
# resolve library is declared.
include(${CMAKE_CURRENT_LIST_DIR}/effects_embed.cmake)

pkg_check_modules(CV_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(CV_XSS REQUIRED IMPORTED_TARGET x11 xscrnsaver)
pkg_check_modules(CV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

set(CV_EFFECTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CV_EFFECTS_ASSETS ${CMAKE_BINARY_DIR}/generated/resolve/effects_assets.cpp)
cv_embed_files(OUTPUT ${CV_EFFECTS_ASSETS} NAMESPACE cv::resolve ENTRIES
  render_watch_lua=${CV_EFFECTS_DIR}/scripts/render_watch.lua
  notify_icon_png=${CV_EFFECTS_DIR}/assets/icon.png
  plugin_manifest_xml=${CV_EFFECTS_DIR}/plugin/manifest.xml
  plugin_package_json=${CV_EFFECTS_DIR}/plugin/package.json
  plugin_main_js=${CV_EFFECTS_DIR}/plugin/main.js
  plugin_preload_js=${CV_EFFECTS_DIR}/plugin/preload.js
  plugin_index_html=${CV_EFFECTS_DIR}/plugin/index.html
  plugin_logo_png=${CV_EFFECTS_DIR}/plugin/logo.png)

# The sources join the resolve library itself (install places the plug-in's
# files, so one library holds both).
target_sources(cv_resolve PRIVATE
  ${CV_EFFECTS_DIR}/effects_fusion.cpp ${CV_EFFECTS_DIR}/effects_apply.cpp
  ${CV_EFFECTS_DIR}/console.cpp ${CV_EFFECTS_DIR}/render_watch.cpp
  ${CV_EFFECTS_DIR}/notify.cpp ${CV_EFFECTS_DIR}/notify_tg.cpp
  ${CV_EFFECTS_DIR}/plugin_bridge.cpp ${CV_EFFECTS_DIR}/plugin_files.cpp
  ${CV_EFFECTS_ASSETS})
target_link_libraries(cv_resolve PUBLIC CURL::libcurl Threads::Threads)

# The desktop services of platform/ that these features call.
target_link_libraries(cv_platform PRIVATE PkgConfig::CV_GIO PkgConfig::CV_XSS)

cv_test(NAME resolve_effects_tests
  SOURCES
    ${CV_EFFECTS_DIR}/effects_fusion_test.cpp ${CV_EFFECTS_DIR}/effects_apply_test.cpp
    ${CV_EFFECTS_DIR}/console_test.cpp ${CV_EFFECTS_DIR}/render_watch_test.cpp
    ${CV_EFFECTS_DIR}/notify_test.cpp ${CV_EFFECTS_DIR}/notify_tg_test.cpp
    ${CV_EFFECTS_DIR}/plugin_bridge_test.cpp ${CV_EFFECTS_DIR}/plugin_files_test.cpp
  DEPS cv_resolve PkgConfig::CV_HTTPLIB)

# Bridge-side channels under LuaJIT and Lua 5.1 against the mock Resolve.
find_program(CV_LUAJIT luajit)
find_program(CV_LUA51 lua5.1)
foreach(lua IN ITEMS ${CV_LUAJIT} ${CV_LUA51})
  get_filename_component(lua_name ${lua} NAME)
  set(scratch ${CMAKE_BINARY_DIR}/test_scratch/effects_bridge_${lua_name})
  add_test(NAME resolve_effects_bridge_${lua_name}
    COMMAND ${CMAKE_COMMAND} -E env
      CV_MOCK_RESOLVE_STATE=${scratch}/state.json CV_RESOLVE_USER_DIR=${scratch}/resolve CV_MOCK_LUA=${lua}
      sh -c "rm -rf '${scratch}' && mkdir -p '${scratch}' && exec '${lua}' '${CMAKE_SOURCE_DIR}/testing/resolve_mock/harness.lua' inside '${CV_EFFECTS_DIR}/effects_bridge_test.lua'")
  set_tests_properties(resolve_effects_bridge_${lua_name} PROPERTIES TIMEOUT 300)
endforeach()

# The Workflow Integration plug-in under Node with mocks of its host.
find_program(CV_NODE node)
if(CV_NODE)
  add_test(NAME resolve_plugin_node COMMAND ${CV_NODE} --test ${CV_EFFECTS_DIR}/plugin_test/)
  set_tests_properties(resolve_plugin_node PROPERTIES TIMEOUT 300)
endif()
