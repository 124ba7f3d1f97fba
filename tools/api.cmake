# The pages' TypeScript view of the command table, generated from the same C++ declaration the
# dispatcher uses. Target qv_api_ts writes web/src/api/commands.gen.ts (git-ignored); the pages'
# build depends on it (QV_API_TS names the file).
add_executable(qv_gen_api ${CMAKE_SOURCE_DIR}/tools/gen_api.cpp)
target_include_directories(qv_gen_api PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qv_gen_api PRIVATE tl::expected nlohmann_json::nlohmann_json)

set(QV_API_TS ${CMAKE_SOURCE_DIR}/web/src/api/commands.gen.ts)
add_custom_command(
  OUTPUT ${QV_API_TS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/web/src/api
  COMMAND qv_gen_api ${QV_API_TS}
  DEPENDS qv_gen_api ${CMAKE_SOURCE_DIR}/src/shell/command_table.hpp ${CMAKE_SOURCE_DIR}/src/shell/command_row.hpp
  COMMENT "Generating the pages' command table"
  VERBATIM)
add_custom_target(qv_api_ts ALL DEPENDS ${QV_API_TS})
