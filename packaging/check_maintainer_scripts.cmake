# Runs the package's postinst and postrm against a stand-in udevadm that
# records its arguments: with one that works, one that fails (a container
# with no udev daemon) and none at all. The scripts must call udevadm as
# listed (postrm only on removal, not on an upgrade) and end with status 0
# every time.
#   cmake -DSOURCE=packaging -DWORK=DIR -P check_maintainer_scripts.cmake
cmake_minimum_required(VERSION 3.25)

set(reload "control --reload-rules\n")
set(trigger "trigger --subsystem-match=hidraw --action=add\n")
# script and its argument|udevadm's exit status, or "none"|calls expected
set(cases
    "postinst configure|0|${reload}${trigger}"
    "postinst configure|1|${reload}${trigger}"
    "postinst configure|none|"
    "postrm remove|0|${reload}"
    "postrm purge|1|${reload}"
    "postrm remove|none|"
    "postrm upgrade|0|"
)

file(REMOVE_RECURSE "${WORK}")
set(problems "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 run)
    string(REPLACE " " ";" run "${run}")
    list(GET run 0 script)
    list(GET run 1 argument)
    list(GET parts 1 status)
    list(LENGTH parts count)
    set(expected "")
    if(count GREATER 2)
        list(GET parts 2 expected)
    endif()

    # PATH holds the stand-in alone, so a real udevadm is never reached; the
    # scripts need nothing else outside the shell.
    set(bin "${WORK}/${script}-${argument}-${status}")
    set(log "${bin}/calls")
    file(MAKE_DIRECTORY "${bin}")
    if(NOT status STREQUAL "none")
        file(WRITE "${bin}/udevadm" "#!/bin/sh\necho \"$*\" >> \"${log}\"\nexit ${status}\n")
        file(CHMOD "${bin}/udevadm" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${bin}" /bin/sh "${SOURCE}/${script}" ${argument}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(calls "")
    if(EXISTS "${log}")
        file(READ "${log}" calls)
    endif()
    if(NOT rc EQUAL 0)
        list(APPEND problems "${script} ${argument} with udevadm ${status}: exit status ${rc}: ${out}")
    endif()
    if(NOT calls STREQUAL expected)
        list(APPEND problems "${script} ${argument} with udevadm ${status}: called\n${calls}expected\n${expected}")
    endif()
endforeach()

foreach(script postinst postrm)
    file(READ "${SOURCE}/${script}" head LIMIT 10)
    if(NOT head MATCHES "^#!/bin/sh\n")
        list(APPEND problems "${script} does not start with #!/bin/sh")
    endif()
endforeach()

if(problems)
    string(REPLACE ";" "\n" problems "${problems}")
    message(FATAL_ERROR "${problems}")
endif()
