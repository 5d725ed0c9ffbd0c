if(NOT WIN32)
    add_executable(bench_flows ${CMAKE_CURRENT_LIST_DIR}/bench_flows.cpp)
    target_link_libraries(bench_flows PRIVATE tavimor_core tavimor_sim)
endif()
