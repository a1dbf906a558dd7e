# Holds every #include in the core folders and the front ends to the layers:
# a folder may include its own headers and those of the folders it may use,
# and only the window may include Qt.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#       names every include that breaks the table (file:line) and fails.
#   cmake -DSELF_CHECK=ON -P check_layers.cmake
#       runs the check on fixture/, whose wrong includes it must name, and
#       none of its right ones.
#
# The table. The CMakeLists.txt of each core folder links its library to
# the same layers; change both together.
set(uses_support  "")
set(uses_xml      support)
set(uses_usb      support)
set(uses_sensor   usb support)
set(uses_firmware sensor usb support)   # the update sends the sensor into its bootloader
set(uses_form     sensor xml support)
set(uses_sim      firmware sensor usb support)
set(uses_trend    sensor support)
set(core_layers   support xml usb sensor firmware form sim trend)
# The configuration report: its content from the form's rules and the
# sensor's exchanges, its page in Qt Gui (the library links no widgets, so
# their headers are not even on its path).
set(uses_report   form sensor usb support)
# The front ends use the whole core and the report, never each other.
set(uses_app      ${core_layers} report)
set(uses_cli      ${core_layers} report)
set(uses_tools    ${core_layers})
set(qt_users      app report)

cmake_minimum_required(VERSION 3.25)

if(SELF_CHECK)
    set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
    # Each wrong include of the fixture, as the check must name it.
    set(expected
        [[form/Texts.h:4: #include <QString>: form may not include Qt (only app and report may)]]
        [[sim/Demo.cpp:3: #include "app/Prompts.h": sim may not use app (sim may use firmware, sensor, usb, support)]]
        [[usb/Reader.cpp:4: #include "sensor/SensorProtocol.h": usb may not use sensor (usb may use support)]]
    )
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("The check on fixture/ said (exit ${result}):\n${output}")
    string(REGEX MATCHALL "[a-z]+/[^\n]*: #include [^\n]*" named "${output}")
    list(SORT named)
    if(result EQUAL 0 OR NOT named STREQUAL expected)
        list(JOIN expected "\n" expected_text)
        message(FATAL_ERROR "The check did not fail on fixture/ with exactly these:\n${expected_text}")
    endif()
    return()
endif()

if(NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "ROOT (the source tree to check) is not a folder: '${ROOT}'")
endif()

set(violations "")
foreach(folder ${core_layers} report app cli tools)
    file(GLOB_RECURSE files RELATIVE ${ROOT} LIST_DIRECTORIES false
        ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.cc)
    list(SORT files)
    set(allowed ${folder} ${uses_${folder}})
    list(JOIN uses_${folder} ", " allowed_text)
    if(allowed_text STREQUAL "")
        set(allowed_text "no other folder")
    endif()
    foreach(file ${files})
        # One list element per line; characters CMake's lists treat specially
        # are replaced first so that line numbers stay right.
        file(READ ${ROOT}/${file} text)
        string(REGEX REPLACE "[][;\\\\]" "_" text "${text}")
        string(REPLACE "\n" ";" lines "${text}")
        set(number 0)
        foreach(line IN LISTS lines)
            math(EXPR number "${number} + 1")
            if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
                continue()
            endif()
            set(target ${CMAKE_MATCH_2})
            if(CMAKE_MATCH_1 STREQUAL "<")
                if(target MATCHES "^Q" AND NOT folder IN_LIST qt_users)
                    list(JOIN qt_users " and " qt_users_text)
                    list(APPEND violations "${file}:${number}: #include <${target}>: ${folder} may not include Qt (only ${qt_users_text} may)")
                endif()
                continue()
            endif()
            # "x.h" and "../y/x.h" are found beside the including file, "usb/x.h" from the top.
            get_filename_component(dir ${file} DIRECTORY)
            if(target MATCHES "^\\.\\.?/" OR NOT target MATCHES "/")
                cmake_path(APPEND dir ${target} OUTPUT_VARIABLE resolved)
            else()
                set(resolved ${target})
            endif()
            cmake_path(NORMAL_PATH resolved)
            string(REGEX REPLACE "/.*" "" used "${resolved}")
            if(NOT resolved MATCHES "/" OR NOT used IN_LIST allowed)
                list(APPEND violations "${file}:${number}: #include \"${target}\": ${folder} may not use ${used} (${folder} may use ${allowed_text})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n" text)
    message("${text}")
    message(FATAL_ERROR "${count} include(s) against the layers; the table is at the top of ${CMAKE_CURRENT_LIST_FILE}")
endif()
