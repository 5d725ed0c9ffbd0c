# The installation journal: the window's longest stall while another process holds the journal's
# write lock, one append, and the record page opened on 10,000 records.
#   bench_journal [appends]     stall with the journal free and held, closing with records waiting;
#                               median and 95th percentile of one append; page open to first paint
if(NOT TARGET tavimor_app)
    return()
endif()
add_executable(bench_journal ${CMAKE_CURRENT_LIST_DIR}/bench_journal.cpp)
target_link_libraries(bench_journal PRIVATE tavimor_app)
