# Start-up of the wizard beside a minimal Qt Widgets program, and the cost of one port-list refresh.
#   bench_startup [runs]     time to first paint, peak resident memory at it and after it, with the ratios
#   bench_port_refresh       refresh_ports on an unchanged list, per tick
if(WIN32 OR NOT TARGET tavimor_app)
    return()
endif()

add_executable(bench_startup_wizard ${CMAKE_CURRENT_LIST_DIR}/startup_wizard.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/first_paint.h)
target_link_libraries(bench_startup_wizard PRIVATE tavimor_app)

add_executable(bench_startup_minimal ${CMAKE_CURRENT_LIST_DIR}/startup_minimal.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/first_paint.h)
target_link_libraries(bench_startup_minimal PRIVATE Qt6::Widgets)

add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE Qt6::Core)
add_dependencies(bench_startup bench_startup_wizard bench_startup_minimal)

add_executable(bench_port_refresh ${CMAKE_CURRENT_LIST_DIR}/bench_port_refresh.cpp)
target_link_libraries(bench_port_refresh PRIVATE tavimor_app)
