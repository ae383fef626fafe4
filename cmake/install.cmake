# What `cmake --install` puts on a system, and the Debian package made from it.
include(GNUInstallDirs)

set(LUMIVANE_APP_ID org.example.Lumivane)
set(_data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS lumivane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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

add_custom_target(lumivane-data ALL DEPENDS ${_icons} ${_man})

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
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "switch the NetMonitor display of Nokia 5110/6110 and 3210 phones\n Lumivane switches the hidden network-monitor display of Nokia 5110, 6110 and\n 3210 phones on or off over a serial data cable.")
# The libraries come from dpkg-shlibdeps; what is loaded at run time rather than linked is named
# here: the X11 platform plugin and the font the windows are laid out for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation2")
include(CPack)
