# tavimor_draw_picture(<png> <draw_logo arguments before the file name>...)
# One picture drawn at build time by tools/draw_logo, a program of this same build.
function(tavimor_draw_picture png)
    get_filename_component(dir ${png} DIRECTORY)
    # Under the sanitizers the tool's leaks at exit are no failure. On Windows the fresh program
    # finds Qt's libraries in the folder of Qt's own.
    set(env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)
    if(WIN32)
        list(APPEND env --modify PATH=path_list_prepend:$<TARGET_FILE_DIR:Qt6::Core>)
    endif()
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E env ${env} $<TARGET_FILE:draw_logo> ${ARGN} ${png}
        DEPENDS draw_logo
        COMMENT "Drawing ${png}" VERBATIM)
endfunction()
