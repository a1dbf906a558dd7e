# Runs the package's postinst and postrm against a stand-in udevadm that
# records its arguments: with udev running (its control socket in /run/udev)
# and not (a chroot, a container, an image build), and with a udevadm that
# works, one that fails and none at all. The scripts must call udevadm as
# listed (only where udev runs; postrm only on removal, not on an upgrade),
# print nothing and end with status 0 every time.
#
# Each run gets a /run of its own: a folder of the case's bound over /run in
# a mount namespace of the run's (unshare), so the machine's own udev is
# neither seen nor reached. Where no namespace can be had, the cases that
# need another /run than the machine's are left out, and said to be.
#   cmake -DSOURCE=packaging -DWORK=DIR -P check_maintainer_scripts.cmake
cmake_minimum_required(VERSION 3.25)

set(reload "control --reload-rules\n")
set(trigger "trigger --subsystem-match=hidraw --action=add\n")
# script and its argument|udev running or stopped|udevadm's exit status, or
# "none"|calls expected
set(cases
    "postinst configure|running|0|${reload}${trigger}"
    "postinst configure|running|1|${reload}${trigger}"
    "postinst configure|running|none|"
    "postinst configure|stopped|0|"
    "postinst configure|stopped|none|"
    "postrm remove|running|0|${reload}"
    "postrm purge|running|1|${reload}"
    "postrm remove|running|none|"
    "postrm remove|stopped|0|"
    "postrm purge|stopped|1|"
    "postrm upgrade|running|0|"
)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/probe")

# The namespace: as root a mount namespace alone, else one in a user
# namespace of its own, where the caller is root.
find_program(UNSHARE unshare)
find_program(MOUNT mount)
set(namespace "")
if(UNSHARE AND MOUNT)
    foreach(form "--mount" "--user;--map-root-user;--mount")
        execute_process(COMMAND ${UNSHARE} ${form} --propagation private
                                /bin/sh -c "\"$0\" --bind \"$1\" /run" ${MOUNT} "${WORK}/probe"
                        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(rc EQUAL 0)
            set(namespace ${form})
            break()
        endif()
    endforeach()
endif()
if(EXISTS /run/udev/control)
    set(machine running)
else()
    set(machine stopped)
endif()

set(problems "")
set(left_out "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 run)
    string(REPLACE " " ";" run "${run}")
    list(GET run 0 script)
    list(GET run 1 argument)
    list(GET parts 1 udev)
    list(GET parts 2 status)
    list(LENGTH parts count)
    set(expected "")
    if(count GREATER 3)
        list(GET parts 3 expected)
    endif()
    set(name "${script} ${argument} with udev ${udev} and udevadm ${status}")
    if(NOT namespace AND NOT udev STREQUAL machine)
        list(APPEND left_out "${name}")
        continue()
    endif()

    # PATH holds the stand-in alone, so a real udevadm is never reached; the
    # scripts need nothing else outside the shell. Like the real one, the
    # stand-in says so when no daemon is there to ask.
    set(bin "${WORK}/${script}-${argument}-${udev}-${status}")
    set(log "${bin}/calls")
    file(MAKE_DIRECTORY "${bin}/run/udev")
    if(udev STREQUAL running)
        file(TOUCH "${bin}/run/udev/control")
    endif()
    if(NOT status STREQUAL "none")
        file(WRITE "${bin}/udevadm"
             "#!/bin/sh\n"
             "echo \"$*\" >> \"${log}\"\n"
             "if [ ! -e /run/udev/control ]; then\n"
             "    echo 'Failed to send reload request: No such file or directory' >&2\n"
             "    exit 1\n"
             "fi\n"
             "exit ${status}\n")
        file(CHMOD "${bin}/udevadm" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
    if(namespace)
        execute_process(COMMAND ${UNSHARE} ${namespace} --propagation private /bin/sh -c
                                "\"$0\" --bind \"$1\" /run && PATH=\"$2\" && export PATH && exec /bin/sh \"$3\" \"$4\""
                                ${MOUNT} "${bin}/run" "${bin}" "${SOURCE}/${script}" ${argument}
                        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    else()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${bin}" /bin/sh "${SOURCE}/${script}" ${argument}
                        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    endif()
    set(calls "")
    if(EXISTS "${log}")
        file(READ "${log}" calls)
    endif()
    if(NOT rc EQUAL 0)
        list(APPEND problems "${name}: exit status ${rc}: ${out}")
    elseif(NOT out STREQUAL "")
        list(APPEND problems "${name}: printed\n${out}")
    endif()
    if(NOT calls STREQUAL expected)
        list(APPEND problems "${name}: called\n${calls}expected\n${expected}")
    endif()
endforeach()

foreach(script postinst postrm)
    file(READ "${SOURCE}/${script}" head LIMIT 10)
    if(NOT head MATCHES "^#!/bin/sh\n")
        list(APPEND problems "${script} does not start with #!/bin/sh")
    endif()
endforeach()

if(left_out)
    string(REPLACE ";" "\n  " left_out "${left_out}")
    message(NOTICE "No mount namespace to be had, so udev is ${machine} in every case; left out:\n  ${left_out}")
endif()
if(problems)
    string(REPLACE ";" "\n" problems "${problems}")
    message(FATAL_ERROR "${problems}")
endif()
