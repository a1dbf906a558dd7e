# Runs the executable with --help and --version where no display can be
# opened: each must print to standard output, write nothing else and end
# with status 0 before Qt would need one. A failed write must show in the
# exit status.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(ENV{QT_QPA_PLATFORM} xcb)
# Only a guard: a run that opened a window would otherwise never end.
set(run timeout -k 5 30 ${GUI})

# arguments|text standard output must hold
set(cases
    "--help|Usage: hxr820b-gui"
    "--version|^hxr820b-gui ${VERSION}\n$"
    "-console --version|^hxr820b-gui ${VERSION}\n$"
    "--version --help|Usage: hxr820b-gui"
)
set(options -console -trace -currentcalib -trend "-burn PATH" "-simulate[=LIST]" --help --version)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 arguments)
    list(GET parts 1 expected)
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    execute_process(COMMAND ${run} ${arguments} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REPLACE "." "\\." pattern "${expected}")
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "${arguments}: status ${rc}\noutput:\n${out}\nerrors:\n${err}")
    endif()
    if(out MATCHES "^Usage")
        foreach(option IN LISTS options)
            string(FIND "${out}" "  ${option} " at)
            if(at EQUAL -1)
                message(FATAL_ERROR "${arguments}: '${option}' not described:\n${out}")
            endif()
        endforeach()
    endif()
endforeach()

execute_process(COMMAND ${run} --version OUTPUT_FILE /dev/full ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0)
    message(FATAL_ERROR "--version into a full device ended with status 0")
endif()

# Without a display the window says so in one line and ends with status 1,
# in the environment's language, instead of aborting.
set(ENV{LC_ALL} C)
foreach(display "" ":5917")
    if(display STREQUAL "")
        unset(ENV{DISPLAY})
    else()
        set(ENV{DISPLAY} ${display}) # a number no X server answers on
    endif()
    execute_process(COMMAND ${run} -simulate OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "^hxr820b-gui: no display found .*xvfb-run hxr820b-gui -simulate")
        message(FATAL_ERROR "no display '${display}': status ${rc}\nerrors:\n${err}")
    endif()
endforeach()
set(ENV{LC_ALL} da_DK.UTF-8)
execute_process(COMMAND ${run} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^hxr820b-gui: ingen sk")
    message(FATAL_ERROR "no display, Danish: status ${rc}\nerrors:\n${err}")
endif()
