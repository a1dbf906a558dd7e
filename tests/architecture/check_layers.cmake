# Holds every #include in the core folders, the front ends and their tests
# to the layers: a folder may include its own headers and those of the
# folders it may use, and only the window and the report may include Qt.
# tests/<folder>/ may include what <folder>/ may, with the test helpers of
# those same folders (tests/<layer>/) and tests/common/.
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
# The tests' own folders beyond those named after a source folder: the
# helpers every test shares, which use support/ alone, and the soak run of
# the window, which shares the main of the window's tests (that main
# restarts the soak run with exact heap figures). tests/cli/ reads the
# tool's JSON back with Qt Core.
set(test_uses_common support)
set(test_uses_soak   app ${uses_app})
set(test_uses_app    app ${uses_app} soak)
set(qt_test_users    ${qt_users} soak cli)

cmake_minimum_required(VERSION 3.25)

if(SELF_CHECK)
    set(fixture ${CMAKE_CURRENT_LIST_DIR}/fixture)
    # Each wrong include of the fixture, as the check must name it.
    set(expected
        [[form/Texts.h:4: #include <QString>: form may not include Qt (only app and report may)]]
        [[sim/Demo.cpp:3: #include "app/Prompts.h": sim may not use app (sim may use firmware, sensor, usb, support)]]
        [[tests/common/Helpers.h:5: #include "report/ReportContent.h": tests/common may not use report (tests/common may use support, tests/support)]]
        [[tests/sensor/ExchangeTest.cpp:2: #include <QString>: tests/sensor may not include Qt (only tests/app, tests/report, tests/soak and tests/cli may)]]
        [[tests/usb/LinkTest.cpp:6: #include "sim/SimBus.h": tests/usb may not use sim (tests/usb may use usb, support, tests/common, tests/support)]]
        [[tests/usb/LinkTest.cpp:7: #include "tests/sensor/SensorHostStub.h": tests/usb may not use tests/sensor (tests/usb may use usb, support, tests/common, tests/support)]]
        [[usb/Reader.cpp:4: #include "sensor/SensorProtocol.h": usb may not use sensor (usb may use support)]]
    )
    set(expected_folder [[tests/gadget/: a test folder the table does not name]])
    execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message("The check on fixture/ said (exit ${result}):\n${output}")
    string(REGEX MATCHALL "[a-z]+/[^\n]*: #include [^\n]*" named "${output}")
    list(SORT named)
    string(FIND "${output}" "${expected_folder}" folder_named)
    if(result EQUAL 0 OR NOT named STREQUAL expected OR folder_named EQUAL -1)
        list(JOIN expected "\n" expected_text)
        message(FATAL_ERROR "The check did not fail on fixture/ with exactly these:\n${expected_text}\n${expected_folder}")
    endif()
    return()
endif()

if(NOT IS_DIRECTORY "${ROOT}")
    message(FATAL_ERROR "ROOT (the source tree to check) is not a folder: '${ROOT}'")
endif()

set(violations "")

# Checks the C++ files `files` (relative to ROOT) of the folder named `name`
# against the folders in `allowed` (source folders by name, test folders as
# tests/<name>); Qt when `qt` is true. `tests` is true for a test folder,
# whose includes may also start with tests/ or, as tests/ is on their
# include path, with common/.
function(check_files name files allowed qt tests)
    list(REMOVE_ITEM allowed ${name})
    list(JOIN allowed ", " allowed_text)
    if(allowed_text STREQUAL "")
        set(allowed_text "no other folder")
    endif()
    set(allowed ${name} ${allowed})
    if(tests)
        set(qt_text ${qt_test_users})
        list(TRANSFORM qt_text PREPEND tests/)
    else()
        set(qt_text ${qt_users})
    endif()
    list(POP_BACK qt_text qt_last)
    list(JOIN qt_text ", " qt_text)
    set(found "")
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
                if(target MATCHES "^Q" AND NOT qt)
                    list(APPEND found "${file}:${number}: #include <${target}>: ${name} may not include Qt (only ${qt_text} and ${qt_last} may)")
                endif()
                continue()
            endif()
            # "x.h" and "../y/x.h" are found beside the including file, "usb/x.h" from the top.
            get_filename_component(dir ${file} DIRECTORY)
            if(target MATCHES "^\\.\\.?/" OR NOT target MATCHES "/")
                cmake_path(APPEND dir ${target} OUTPUT_VARIABLE resolved)
            elseif(tests AND target MATCHES "^common/")
                set(resolved tests/${target})
            else()
                set(resolved ${target})
            endif()
            cmake_path(NORMAL_PATH resolved)
            if(tests AND resolved MATCHES "^tests/[^/]+/")
                string(REGEX REPLACE "^(tests/[^/]+)/.*" "\\1" used "${resolved}")
            else()
                string(REGEX REPLACE "/.*" "" used "${resolved}")
            endif()
            if(NOT resolved MATCHES "/" OR NOT used IN_LIST allowed)
                list(APPEND found "${file}:${number}: #include \"${target}\": ${name} may not use ${used} (${name} may use ${allowed_text})")
            endif()
        endforeach()
    endforeach()
    set(violations ${violations} ${found} PARENT_SCOPE)
endfunction()

function(cpp_files out folder)
    file(GLOB_RECURSE files RELATIVE ${ROOT} LIST_DIRECTORIES false
        ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.cc)
    list(SORT files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

foreach(folder ${core_layers} report app cli tools)
    cpp_files(files ${folder})
    set(qt OFF)
    if(folder IN_LIST qt_users)
        set(qt ON)
    endif()
    check_files(${folder} "${files}" "${uses_${folder}}" ${qt} OFF)
endforeach()

# Every folder of tests/ with C++ in it but architecture/, whose fixture is
# wrong on purpose.
file(GLOB test_folders RELATIVE ${ROOT}/tests LIST_DIRECTORIES true ${ROOT}/tests/*)
list(SORT test_folders)
foreach(folder ${test_folders})
    cpp_files(files tests/${folder})
    if(folder STREQUAL "architecture" OR NOT files)
        continue()
    endif()
    if(DEFINED test_uses_${folder})
        set(uses ${test_uses_${folder}})
    elseif(folder IN_LIST core_layers OR folder MATCHES "^(report|app|cli)$")
        set(uses ${folder} ${uses_${folder}})
    else()
        list(APPEND violations "tests/${folder}/: a test folder the table does not name")
        continue()
    endif()
    # The source folders, then their test folders.
    set(allowed ${uses})
    foreach(used common ${uses})
        list(APPEND allowed tests/${used})
    endforeach()
    set(qt OFF)
    if(folder IN_LIST qt_test_users)
        set(qt ON)
    endif()
    check_files(tests/${folder} "${files}" "${allowed}" ${qt} ON)
endforeach()

if(violations)
    list(LENGTH violations count)
    list(JOIN violations "\n" text)
    message("${text}")
    message(FATAL_ERROR "${count} include(s) against the layers; the table is at the top of ${CMAKE_CURRENT_LIST_FILE}")
endif()
