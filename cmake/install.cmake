# SPDX-License-Identifier: MIT
# What `cmake --install` puts on a system, and the Debian package made from it.
include(GNUInstallDirs)

set(LUMIVANE_APP_ID org.example.Lumivane)
set(_data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS lumivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Without the compilers' banners (.comment), as Debian's own packages ship programs.
if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumivane\"
        COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${_data}/${LUMIVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_data}/${LUMIVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_data}/lumivane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${LUMIVANE_APP_ID}.svg)

# Draws the PNG sizes of the icon at build time.
add_executable(lumivane-rendericon ${PROJECT_SOURCE_DIR}/tools/rendericon.cpp)
target_link_libraries(lumivane-rendericon PRIVATE Qt6::Gui Qt6::Svg lumivane_warnings)

set(_icons)
foreach(size 16 22 24 32 48 64 128 256)
    set(_png ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}/${LUMIVANE_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}
        COMMAND lumivane-rendericon ${_data}/lumivane.svg ${size} ${_png}
        DEPENDS lumivane-rendericon ${_data}/lumivane.svg VERBATIM)
    list(APPEND _icons ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

set(_man ${CMAKE_CURRENT_BINARY_DIR}/lumivane.1.gz)
add_custom_command(OUTPUT ${_man}
    COMMAND gzip -9nc ${_data}/lumivane.1 > ${_man}
    DEPENDS ${_data}/lumivane.1 VERBATIM)
install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence and the history, where Debian keeps them for every package.
set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
    COMMAND gzip -9nc ${_data}/changelog > ${_changelog}
    DEPENDS ${_data}/changelog VERBATIM)
install(FILES ${_data}/copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

install(FILES ${_data}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME ${PROJECT_NAME})

add_custom_target(lumivane-data ALL DEPENDS ${_icons} ${_man} ${_changelog})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR "The Lumivane developers")
set(CPACK_PACKAGE_CONTACT "The Lumivane developers <lumivane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "switch the NetMonitor display of Nokia 5110/6110 and 3210 phones")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://lumivane.example.org")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The summary above is the synopsis; this is the long description under it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumivane turns the phones' hidden network-monitor display, with its cell,\n"
    "channel and signal-level screens, on or off over a serial data cable:\n"
    "choose the port and the action, press PROCESS and power the phone on.")
# The libraries come from dpkg-shlibdeps; what is loaded at run time rather than linked is named
# here: the X11 platform plugin and the font the windows are laid out for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")
# On a Wayland desktop the program runs natively with Qt's Wayland plugin, else through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
