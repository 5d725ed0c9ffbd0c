# tavimor_draw_picture(<file> <draw_logo arguments before the file name> [AFTER <arguments after it>])
# One picture drawn at build time by tools/draw_logo, a program of this same build. A build for
# another system (Windows, cross-built) cannot run its own draw_logo: it takes one built for the
# build machine, -DTAVIMOR_HOST_DRAW_LOGO=<host build>/tools/draw_logo.
set(TAVIMOR_HOST_DRAW_LOGO "" CACHE FILEPATH "draw_logo built for the build machine (cross builds only)")
if(CMAKE_CROSSCOMPILING AND NOT TAVIMOR_HOST_DRAW_LOGO)
    message(FATAL_ERROR "A cross build draws its pictures with a draw_logo of the build machine: "
                        "give -DTAVIMOR_HOST_DRAW_LOGO=<host build>/tools/draw_logo (scripts/windows does).")
endif()

function(tavimor_draw_picture png)
    cmake_parse_arguments(P "" "" "AFTER" ${ARGN})
    get_filename_component(dir ${png} DIRECTORY)
    # Under the sanitizers the tool's leaks at exit are no failure. On Windows the fresh program
    # finds Qt's libraries in the folder of Qt's own.
    set(env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)
    if(CMAKE_CROSSCOMPILING)
        set(draw ${TAVIMOR_HOST_DRAW_LOGO})
        set(depends ${TAVIMOR_HOST_DRAW_LOGO})
    else()
        set(draw $<TARGET_FILE:draw_logo>)
        set(depends draw_logo)
        if(WIN32)
            list(APPEND env --modify PATH=path_list_prepend:$<TARGET_FILE_DIR:Qt6::Core>)
        endif()
    endif()
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E env ${env} ${draw} ${P_UNPARSED_ARGUMENTS} ${png} ${P_AFTER}
        DEPENDS ${depends}
        COMMENT "Drawing ${png}" VERBATIM)
endfunction()
