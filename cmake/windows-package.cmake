# SPDX-License-Identifier: MIT
# The Windows zip: what `cmake --install` puts in the unpacked folder, and CPack's ZIP of it.
# The programs, the DLLs they import (found by CMake in Qt's and the compiler's folders), the
# Windows platform plugin, the read-me, and the licences and notices the DLLs owe.
set(LUMIVANE_QT_SOURCE_TREES "" CACHE STRING
    "The Qt source trees the DLLs were built from (qtbase first), for their licences")
set(LUMIVANE_DLL_DIRS "" CACHE STRING "Where the DLLs the programs import are found")

install(CODE "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")

install(TARGETS lumivane lumivane-cli RUNTIME DESTINATION .)
install(IMPORTED_RUNTIME_ARTIFACTS Qt6::QWindowsIntegrationPlugin LIBRARY DESTINATION platforms)
# CMake looks the imported DLLs up by their names in lower case, and this file system tells case
# apart: Qt's mixed-case DLLs get lower-case links to be found by, and the real files are shipped.
set(_names ${CMAKE_CURRENT_BINARY_DIR}/dll-names)
file(REMOVE_RECURSE ${_names})
file(MAKE_DIRECTORY ${_names})
foreach(_dir IN LISTS LUMIVANE_DLL_DIRS)
    file(GLOB _dlls ${_dir}/*.dll)
    foreach(_dll IN LISTS _dlls)
        get_filename_component(_name ${_dll} NAME)
        string(TOLOWER ${_name} _lower)
        if(NOT _lower STREQUAL _name)
            file(CREATE_LINK ${_dll} ${_names}/${_lower} SYMBOLIC)
        endif()
    endforeach()
endforeach()
install(CODE "
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES \"$<TARGET_FILE:lumivane>\" \"$<TARGET_FILE:lumivane-cli>\"
        MODULES \"$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>\"
        DIRECTORIES \"${_names}\" ${LUMIVANE_DLL_DIRS}
        # Qt's and the compiler's; Windows' own DLLs stay out.
        PRE_INCLUDE_REGEXES \"^qt6\" \"^lib[^/]*[.]dll$\"
        PRE_EXCLUDE_REGEXES \".*\"
        RESOLVED_DEPENDENCIES_VAR _dlls)
    foreach(_dll IN LISTS _dlls)
        file(REAL_PATH \"\${_dll}\" _dll)
        file(INSTALL \"\${_dll}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    endforeach()")
# Without the symbols of the build: the zip is a quarter the size.
install(CODE "
    file(GLOB_RECURSE _binaries \"\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\${CMAKE_INSTALL_PREFIX}/*.exe\")
    foreach(_binary IN LISTS _binaries)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${_binary}\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()")

# The read-me and the notices, with Windows' line ends.
list(GET LUMIVANE_QT_SOURCE_TREES 0 _qtbase)
set(LUMIVANE_QT_ORIGINS "")
foreach(_tree IN LISTS LUMIVANE_QT_SOURCE_TREES)
    file(READ ${_tree}/../.origin _origin)
    string(APPEND LUMIVANE_QT_ORIGINS "  - ${_origin}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/scripts/windows-README.txt
               ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/scripts/windows-NOTICES.txt
               ${CMAKE_CURRENT_BINARY_DIR}/NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/NOTICES.txt
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

# The licence texts NOTICES.txt names, under the names it gives them.
set(_3rdparty ${_qtbase}/src/3rdparty)
foreach(_text IN ITEMS
        "${_qtbase}/LICENSES/LGPL-3.0-only.txt|LGPL-3.0.txt"
        "${_qtbase}/LICENSES/GPL-3.0-only.txt|GPL-3.0.txt"
        "${_3rdparty}/freetype/LICENSE.txt|FreeType-LICENSE.txt"
        "${_3rdparty}/freetype/docs/FTL.TXT|FreeType-FTL.txt"
        "${_3rdparty}/harfbuzz-ng/COPYING|HarfBuzz-COPYING.txt"
        "${_3rdparty}/pcre2/LICENCE|PCRE2-LICENCE.txt"
        "${_3rdparty}/zlib/LICENSE|zlib-LICENSE.txt"
        "${_3rdparty}/libpng/LICENSE|libpng-LICENSE.txt"
        "/usr/share/doc/gcc-mingw-w64-base/copyright|GCC-runtime-copyright.txt"
        "/usr/share/doc/mingw-w64-common/copyright|mingw-w64-copyright.txt")
    string(REPLACE "|" ";" _text "${_text}")
    list(GET _text 0 _from)
    list(GET _text 1 _to)
    if(NOT EXISTS ${_from})
        message(FATAL_ERROR "The zip owes ${_to}, and ${_from} is missing")
    endif()
    install(FILES ${_from} DESTINATION licenses RENAME ${_to})
endforeach()
# Every part of Qt with its authors and licence, as Debian lists them for its packages.
foreach(_tree IN LISTS LUMIVANE_QT_SOURCE_TREES)
    if(EXISTS ${_tree}/debian/copyright)
        get_filename_component(_package ${_tree}/.. REALPATH)
        get_filename_component(_package ${_package} NAME)
        string(REGEX REPLACE "-[0-9].*" "" _package ${_package})
        install(FILES ${_tree}/debian/copyright DESTINATION licenses
                RENAME ${_package}-copyright.txt)
    endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_FILE_NAME lumivane-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
