# Installs a build into a fresh staging prefix and checks the layout: exactly
# the files of installed-files.txt, the icon 48 x 48, the metainfo and the
# changelog naming this version as their newest release of the same day, the
# metainfo finding its launcher where it is installed, and the installed
# programs answering --version with it.
#   cmake -DBUILD=DIR -DSTAGE=DIR -DFILES=installed-files.txt -DVERSION=X.Y
#         -DAPPSTREAMCLI=appstreamcli -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

file(STRINGS "${FILES}" expected)
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
    string(REPLACE ";" "\n  " installed "${installed}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Width and height sit in the PNG's IHDR chunk, bytes 16 to 23.
file(READ "${STAGE}/share/icons/hicolor/48x48/apps/dk.brimvale.HXR820B.png" size OFFSET 16 LIMIT 8 HEX)
if(NOT size STREQUAL "0000003000000030")
    message(FATAL_ERROR "the 48x48 icon's width and height: ${size}")
endif()

file(READ "${STAGE}/share/metainfo/dk.brimvale.HXR820B.metainfo.xml" metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" newest "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    message(FATAL_ERROR "the metainfo's newest release is '${CMAKE_MATCH_1}', the project's version ${VERSION}")
endif()
string(REGEX MATCH "<release version=\"[^\"]*\" date=\"([^\"]*)\"" newest "${metainfo}")
set(release_date "${CMAKE_MATCH_1}")

# The changelog's newest entry is the same release, on the same day.
execute_process(COMMAND sh -c "zcat \"$0\" | dpkg-parsechangelog -l - | sed -n 's/^Version: //p; s/^Timestamp: //p'"
                        "${STAGE}/share/doc/hxr820b/changelog.gz"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" out "${out}")
list(GET out 0 changelog_version)
list(GET out -1 changelog_epoch)
execute_process(COMMAND date -u -d "@${changelog_epoch}" +%Y-%m-%d OUTPUT_VARIABLE changelog_date
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT changelog_version STREQUAL VERSION OR NOT changelog_date STREQUAL release_date)
    message(FATAL_ERROR "the changelog's newest entry: '${out}' ${error}; "
                        "wanted version ${VERSION} of ${release_date}")
endif()

execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net "${STAGE}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree:\n${out}")
endif()

execute_process(COMMAND "${STAGE}/bin/hxr820b-gui" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "hxr820b-gui ${VERSION}\n")
    message(FATAL_ERROR "installed hxr820b-gui --version: status ${rc}, '${out}'")
endif()

execute_process(COMMAND "${STAGE}/bin/hxr820b" --version OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "hxr820b ${VERSION}\n")
    message(FATAL_ERROR "installed hxr820b --version: status ${rc}, '${out}'")
endif()
