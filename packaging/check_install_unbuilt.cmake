# An install from a build folder that lacks a built file must fail before it
# copies anything, naming the file and how to build it; one package's install
# needs only that package's files. The build folder is a fresh configuration
# of the project whose built files are stand-ins, each case leaving one out:
# copies of BUILD's programs (the install rewrites their RPATH, so they must
# be the linked programs) and a line of text for the rest.
#   cmake -DSOURCE=DIR -DBUILD=DIR -DWORK=DIR -DGENERATOR=Ninja -P check_install_unbuilt.cmake
cmake_minimum_required(VERSION 3.25)

set(build "${WORK}/build")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -G "${GENERATOR}" -DHXR_BENCHMARKS=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring ${build} failed:\n${out}")
endif()

# What the build makes and the install copies, relative to the build folder.
set(built
    bin/hxr820b
    bin/hxr820b-mkimage
    bin/hxr820b-gui
    packaging/dk.brimvale.HXR820B.png
    packaging/changelog.gz
    packaging/man/hxr820b.1.gz
    packaging/man/hxr820b-mkimage.1.gz
    packaging/man/hxr820b-gui.1.gz)

# name | file left out (- for none) | package installed (- for all) | installs?
set(cases
    "everything built|-|-|yes"
    "the command-line tool missing|bin/hxr820b|-|no"
    "a manual page missing, copied after the programs|packaging/man/hxr820b-gui.1.gz|-|no"
    "the station's package without the window|bin/hxr820b-gui|hxr820b|yes"
    "the window's package without its icon|packaging/dk.brimvale.HXR820B.png|hxr820b-gui|no"
    "the station's package without its changelog|packaging/changelog.gz|hxr820b|no")

foreach(file IN LISTS built)
    get_filename_component(folder "${build}/${file}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    if(file MATCHES "^bin/")
        file(COPY_FILE "${BUILD}/${file}" "${build}/${file}")
    else()
        file(WRITE "${build}/${file}" "stand-in\n")
    endif()
endforeach()

set(failures)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 missing)
    list(GET case 2 package)
    list(GET case 3 installs)
    if(NOT missing STREQUAL "-")
        file(RENAME "${build}/${missing}" "${build}/${missing}.away")
    endif()
    set(stage "${WORK}/stage")
    file(REMOVE_RECURSE "${stage}")
    set(component)
    if(NOT package STREQUAL "-")
        set(component --component ${package})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --install "${build}" --prefix "${stage}" ${component}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT missing STREQUAL "-")
        file(RENAME "${build}/${missing}.away" "${build}/${missing}")
    endif()
    file(GLOB_RECURSE copied LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
    if(installs)
        if(NOT rc EQUAL 0 OR NOT copied)
            string(APPEND failures "\n${name}: the install failed (${rc}):\n${out}")
        endif()
    elseif(rc EQUAL 0)
        string(APPEND failures "\n${name}: the install succeeded without ${missing}")
    elseif(copied)
        string(REPLACE ";" ", " copied "${copied}")
        string(APPEND failures "\n${name}: the failed install copied ${copied}")
    else()
        string(FIND "${out}" "${build}/${missing}" named)
        string(FIND "${out}" "cmake --build ${build} --target" told)
        if(named EQUAL -1 OR told EQUAL -1)
            string(APPEND failures "\n${name}: the message does not name ${missing} and how to build it:\n${out}")
        endif()
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
