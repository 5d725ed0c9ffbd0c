# The Windows programs' icon and version resource: what Explorer shows in a file's properties
# (program, version, maker) and beside its name.
#   tavimor_windows_resource(<target> <description>)
if(NOT WIN32)
    function(tavimor_windows_resource)
    endfunction()
    return()
endif()

enable_language(RC)
set(TAVIMOR_ICO ${CMAKE_BINARY_DIR}/windows/tavimor.ico)
tavimor_draw_picture(${TAVIMOR_ICO} --ico AFTER 16 24 32 48 64 128 256)
add_custom_target(tavimor_ico DEPENDS ${TAVIMOR_ICO})

function(tavimor_windows_resource target description)
    set(TAVIMOR_TARGET ${target})
    set(TAVIMOR_FILE_DESCRIPTION "${description}")
    set(_rc ${CMAKE_BINARY_DIR}/windows/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${_rc} @ONLY)
    target_sources(${target} PRIVATE ${_rc})
    set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS ${TAVIMOR_ICO})
    add_dependencies(${target} tavimor_ico)
endfunction()
