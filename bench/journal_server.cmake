# The company's journal server: 10,000 waiting records sent, and the window's longest stall with
# the server unreachable, against a PostgreSQL server of the bench's own.
#   bench_journal_server [records]
if(NOT TARGET tavimor_app OR WIN32)
    return()
endif()
add_executable(bench_journal_server ${CMAKE_CURRENT_LIST_DIR}/bench_journal_server.cpp)
target_link_libraries(bench_journal_server PRIVATE tavimor_app)
target_include_directories(bench_journal_server PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
if(TARGET tavimor-cli)
    target_compile_definitions(bench_journal_server PRIVATE TAVIMOR_CLI_PATH="$<TARGET_FILE:tavimor-cli>")
    add_dependencies(bench_journal_server tavimor-cli)
endif()
