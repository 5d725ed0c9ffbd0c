# Installation as a desktop program, and the Debian package made from it by CPack.
#   cmake --install <build> [--prefix <dir>]
#   cpack --config <build>/CPackConfig.cmake        (scripts/package does this and checks the result)
include(GNUInstallDirs)

# One name for the program in the desktop entry, the icon theme and the AppStream catalogue.
set(TAVIMOR_APP_ID "example.holvern.tavimor")
set(TAVIMOR_SUMMARY_EN "Set up LoRa serial radio modules: find, write and verify, one button per module")
set(TAVIMOR_SUMMARY_ZH "LoRa 無線模組設定精靈：自動找鮑率、寫入並回讀確認，一台按一個鈕")
set(TAVIMOR_ICON_SIZES 16 24 32 48 64 128 256)

# The release date is the date of the commit the build comes from.
set(TAVIMOR_RELEASE_DATE "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cs WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE TAVIMOR_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT TAVIMOR_RELEASE_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
    string(TIMESTAMP TAVIMOR_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

foreach(program tavimor tavimor-cli tavimor-demo tavimor-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# Tools run at build time; under the sanitizers their leaks at exit are no failure.
set(_run_tool ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen)

if(UNIX AND NOT APPLE AND TARGET tavimor)
    set(_share ${CMAKE_BINARY_DIR}/share)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/app.desktop.in
                   ${_share}/applications/${TAVIMOR_APP_ID}.desktop @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/app.metainfo.xml.in
                   ${_share}/metainfo/${TAVIMOR_APP_ID}.metainfo.xml @ONLY)
    install(FILES ${_share}/applications/${TAVIMOR_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${_share}/metainfo/${TAVIMOR_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The icon theme: the program's own icon drawn anew at every size.
    set(_icons)
    foreach(size IN LISTS TAVIMOR_ICON_SIZES)
        set(_png ${_share}/icons/hicolor/${size}x${size}/apps/${TAVIMOR_APP_ID}.png)
        tavimor_draw_picture(${_png} --icon ${size})
        list(APPEND _icons ${_png})
    endforeach()
    add_custom_target(tavimor_icons ALL DEPENDS ${_icons})
    install(DIRECTORY ${_share}/icons DESTINATION ${CMAKE_INSTALL_DATADIR})
endif()

if(UNIX AND TARGET tavimor-cli)
    set(_man ${CMAKE_BINARY_DIR}/share/man/man1/tavimor-cli.1)
    add_custom_command(OUTPUT ${_man}
        COMMAND ${_run_tool} ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tavimor-cli> -DOUT=${_man}
                "-DSUMMARY=${TAVIMOR_SUMMARY_ZH}（命令列）" -DVERSION=${PROJECT_VERSION}
                -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        DEPENDS tavimor-cli ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
        COMMENT "Writing the manual page of tavimor-cli from its help texts" VERBATIM)
    add_custom_target(tavimor_man ALL DEPENDS ${_man})
    install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME tavimor)
set(CPACK_PACKAGE_VENDOR HOLVERN)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TAVIMOR_SUMMARY_EN}")
set(CPACK_PACKAGE_DESCRIPTION "Tavimor is a desktop set-up wizard for LoRa serial radio modules (user interface in Traditional Chinese), with tavimor-cli for the terminal, tavimor-demo with two simulated modules and the module simulator tavimor-sim.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${COMPANY_URL}")
string(REGEX REPLACE "^www\\." "" _mail_host "${COMPANY_URL}")
set(TAVIMOR_PACKAGE_MAINTAINER "HOLVERN <support@${_mail_host}>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TAVIMOR_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Qt loads its window-system and database plugins at run time, so no linked library names
    # them. The journal needs SQLite; PostgreSQL only for a company's journal server.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, libqt6sql6-psql")
endif()
include(CPack)
