# The pages: built with npm (when web/ exists and QV_WEB is on) and compiled into the window layer (qv_desktop) as
# the embedded asset table. Without web/ a one-file placeholder page is embedded so the window
# application always builds and starts.
pkg_check_modules(BROTLIENC_TOOL REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(qv_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(qv_embed_assets PRIVATE PkgConfig::BROTLIENC_TOOL)

set(QV_WEB_SRC ${CMAKE_SOURCE_DIR}/web)
set(QV_ASSET_CPP ${CMAKE_BINARY_DIR}/generated/desktop/asset_table.gen.cpp)
set(QV_ASSET_BLOBS ${CMAKE_BINARY_DIR}/generated/desktop/assets)
set(QV_ASSET_STAMP ${CMAKE_BINARY_DIR}/generated/desktop/assets.stamp)

if(QV_WEB AND EXISTS ${QV_WEB_SRC}/package.json)
  find_program(QV_NPM npm REQUIRED)
  file(GLOB_RECURSE QV_WEB_INPUTS CONFIGURE_DEPENDS
    ${QV_WEB_SRC}/src/* ${QV_WEB_SRC}/public/* ${QV_WEB_SRC}/klyme/* ${QV_WEB_SRC}/scripts/*)
  list(FILTER QV_WEB_INPUTS EXCLUDE REGEX "/node_modules/")
  file(GLOB QV_WEB_TOP CONFIGURE_DEPENDS ${QV_WEB_SRC}/*.html ${QV_WEB_SRC}/*.json ${QV_WEB_SRC}/*.ts
    ${QV_WEB_SRC}/*.js ${QV_WEB_SRC}/*.mjs)
  # The pages of this build folder: two build folders built at once never share one.
  set(QV_WEB_DIST ${CMAKE_BINARY_DIR}/generated/pages)
  set(QV_WEB_STAMP ${CMAKE_BINARY_DIR}/generated/desktop/web-build.stamp)
  add_custom_command(OUTPUT ${QV_WEB_STAMP}
    COMMAND ${QV_NPM} run build -- ${QV_WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${QV_WEB_STAMP}
    WORKING_DIRECTORY ${QV_WEB_SRC}
    DEPENDS ${QV_WEB_INPUTS} ${QV_WEB_TOP}
    COMMENT "Building the pages (npm run build)"
    VERBATIM USES_TERMINAL)
  add_custom_target(qv_web_build DEPENDS ${QV_WEB_STAMP})
  if(TARGET qv_api_ts)
    add_dependencies(qv_web_build qv_api_ts)
  endif()
  set(QV_ASSET_INPUT ${QV_WEB_DIST})
  set(QV_ASSET_DEPENDS ${QV_WEB_STAMP})
else()
  # A stand-in page until the real pages exist (or when they are switched off).
  set(QV_ASSET_INPUT ${CMAKE_BINARY_DIR}/generated/desktop/placeholder)
  file(WRITE ${QV_ASSET_INPUT}/index.html.in [=[<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Quorvane</title>
<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
background:#0b1418;color:#9fd8d0;font:16px system-ui,sans-serif}</style></head>
<body><main id="root"><p>Quorvane: the pages of this build are not included.</p></main></body>
</html>
]=])
  configure_file(${QV_ASSET_INPUT}/index.html.in ${QV_ASSET_INPUT}/site/index.html COPYONLY)
  set(QV_ASSET_INPUT ${QV_ASSET_INPUT}/site)
  set(QV_ASSET_DEPENDS ${QV_ASSET_INPUT}/index.html)
endif()

add_custom_command(OUTPUT ${QV_ASSET_STAMP} ${QV_ASSET_CPP}
  COMMAND qv_embed_assets ${QV_ASSET_INPUT} ${QV_ASSET_CPP} ${QV_ASSET_BLOBS}
  COMMAND ${CMAKE_COMMAND} -E touch ${QV_ASSET_STAMP}
  DEPENDS qv_embed_assets ${QV_ASSET_DEPENDS}
  COMMENT "Embedding the pages"
  VERBATIM)
add_custom_target(qv_embed_pages DEPENDS ${QV_ASSET_STAMP} ${QV_ASSET_CPP})
if(TARGET qv_web_build)
  add_dependencies(qv_embed_pages qv_web_build)
endif()
# The generated source may stay the same while the compressed files it pulls in change.
set_source_files_properties(${QV_ASSET_CPP} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${QV_ASSET_STAMP})
target_sources(qv_desktop PRIVATE ${QV_ASSET_CPP})
add_dependencies(qv_desktop qv_embed_pages)
