# Installs a build into fresh staging prefixes and checks the layout: each
# package's files (`cmake --install --component`) and all of them (a plain
# `cmake --install`) exactly as installed-files.txt lists them, the icon
# 48 x 48, the metainfo and each package's changelog naming this version as
# their newest release of the same day, the metainfo finding its launcher
# where it is installed, and the installed programs answering --version with
# it.
#   cmake -DBUILD=DIR -DSTAGE=DIR -DFILES=installed-files.txt -DVERSION=X.Y
#         -DAPPSTREAMCLI=appstreamcli -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

# installed-files.txt: "PACKAGE PATH" a line.
file(STRINGS "${FILES}" lines)
set(packages)
set(all)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) ([^ ]+)$")
        message(FATAL_ERROR "${FILES}: not PACKAGE PATH: '${line}'")
    endif()
    list(APPEND packages ${CMAKE_MATCH_1})
    list(APPEND files_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    list(APPEND all ${CMAKE_MATCH_2})
endforeach()
list(REMOVE_DUPLICATES packages)

file(REMOVE_RECURSE "${STAGE}")
# stage(NAME EXPECTED [--component PACKAGE])
function(stage name expected)
    execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${STAGE}/${name}" ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cmake --install ${ARGN} failed:\n${out}")
    endif()
    file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${STAGE}/${name}" "${STAGE}/${name}/*")
    list(SORT installed)
    list(SORT expected)
    if(NOT installed STREQUAL expected)
        string(REPLACE ";" "\n  " installed "${installed}")
        string(REPLACE ";" "\n  " expected "${expected}")
        message(FATAL_ERROR "${name} installed:\n  ${installed}\nexpected:\n  ${expected}")
    endif()
endfunction()
foreach(package IN LISTS packages)
    stage(${package} "${files_${package}}" --component ${package})
endforeach()
stage(all "${all}")
set(STAGE "${STAGE}/all")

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

# Each package's changelog: its newest entry is the same release, on the same day.
foreach(package IN LISTS packages)
    execute_process(COMMAND sh -c "zcat \"$0\" | dpkg-parsechangelog -l - | sed -n 's/^Version: //p; s/^Timestamp: //p'"
                            "${STAGE}/share/doc/${package}/changelog.gz"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" out "${out}")
    list(GET out 0 changelog_version)
    list(GET out -1 changelog_epoch)
    execute_process(COMMAND date -u -d "@${changelog_epoch}" +%Y-%m-%d OUTPUT_VARIABLE changelog_date
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR NOT changelog_version STREQUAL VERSION OR NOT changelog_date STREQUAL release_date)
        message(FATAL_ERROR "${package}'s changelog's newest entry: '${out}' ${error}; "
                            "wanted version ${VERSION} of ${release_date}")
    endif()
endforeach()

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
