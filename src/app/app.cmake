# The wizard's shell: theme, main window with its flow runner, built-in pictures, start-up; and the
# tavimor executable. Included from src/app/CMakeLists.txt.
if(NOT TARGET Qt6::Widgets)
    return()
endif()

add_library(tavimor_app STATIC
    ${CMAKE_CURRENT_LIST_DIR}/app_start.cpp ${CMAKE_CURRENT_LIST_DIR}/app_start.h
    ${CMAKE_CURRENT_LIST_DIR}/flow_thread.cpp ${CMAKE_CURRENT_LIST_DIR}/flow_thread.h
    ${CMAKE_CURRENT_LIST_DIR}/logo_assets.cpp ${CMAKE_CURRENT_LIST_DIR}/logo_assets_png.cpp
    ${CMAKE_CURRENT_LIST_DIR}/logo_assets.h
    ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp ${CMAKE_CURRENT_LIST_DIR}/main_window.h
    ${CMAKE_CURRENT_LIST_DIR}/page_home.cpp ${CMAKE_CURRENT_LIST_DIR}/page_home.h
    ${CMAKE_CURRENT_LIST_DIR}/theme.cpp ${CMAKE_CURRENT_LIST_DIR}/theme.h
    ${CMAKE_CURRENT_LIST_DIR}/version.h)
target_include_directories(tavimor_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                                       PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(tavimor_app PUBLIC tavimor_kit tavimor_pages tavimor_core tavimor_journal Qt6::Widgets)
if(MSVC)
    target_compile_options(tavimor_app PUBLIC /utf-8)
endif()
if(WIN32)
    target_link_libraries(tavimor_app PRIVATE shell32)
endif()

add_executable(tavimor WIN32 ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tavimor PRIVATE tavimor_app)
