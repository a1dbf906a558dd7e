# The real binary on a real X server (Xvfb) in demo mode: it must find the
# simulated sensor, read it, and end cleanly when told to, also with the
# trend window open.
file(MAKE_DIRECTORY ${RUNTIME})
execute_process(COMMAND chmod 0700 ${RUNTIME})
set(ENV{XDG_RUNTIME_DIR} ${RUNTIME})
set(ENV{QT_QPA_PLATFORM} xcb)
# Each run lasts until the log says what it waits for, then is closed;
# the limit only catches a fault.
set(until sh ${CMAKE_CURRENT_LIST_DIR}/run_until_logged.sh ${RUNTIME}/run-simulated.err)
execute_process(COMMAND ${XVFB_RUN} ${until} 60 "I Trend window opened" "I Got settings" --
                        ${GUI} -console -simulate -trend
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${RUNTIME}/run-simulated.err err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}\n${err}")
endif()
foreach(line "I CmdLine: -console -simulate -trend\n" "I No Connection\n" "I Trend window opened\n"
             "I Device connected: HXR820B SIM0001\n" "I Got settings\n")
    string(FIND "${err}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing log line '${line}' in:\n${err}")
    endif()
endforeach()

# Burn mode in production, end to end: a bootloader with no valid firmware is
# burnt with the demo image unasked, boots, and connects as a sensor. The
# -burn path takes only letters, digits and :_\./, so the image goes where
# the path has nothing else (the build folder's path may).
string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz suffix)
set(image /tmp/hxr820b_burn_${suffix}.bin)
file(COPY_FILE ${DEMO} ${image})
execute_process(COMMAND ${XVFB_RUN} ${until} 120 "I Device connected: HXR820B SIM0001" --
                        ${GUI} -console -simulate=bootloader -burn ${image}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${RUNTIME}/run-simulated.err err)
file(REMOVE ${image})
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "burn mode: exit status ${rc}\n${err}")
endif()
set(from 0)
foreach(line "I --BURN MODE--\n" "I BL pressent\n" "I Burnmode Firmware update\n" "I File ok\n" "I Fw update start\n"
             "I Burn start\n" "I Booting target\n" "I Result: 1\n" "I Device connected: HXR820B SIM0001\n")
    string(SUBSTRING "${err}" ${from} -1 rest)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "burn mode: missing or out of order: '${line}' in:\n${err}")
    endif()
    math(EXPR from "${from} + ${at}")
endforeach()

# A log reader that goes away (-console | head) must not end the run: the
# window keeps going and ends cleanly when told to.
set(status_file ${RUNTIME}/sigpipe-status)
file(REMOVE ${status_file})
execute_process(COMMAND ${XVFB_RUN} sh -c
                        "( timeout --preserve-status -k 5 -s TERM 5 \"$0\" -console -simulate; echo $? > \"$1\" ) 2>&1 >/dev/null | head -c 1 >/dev/null"
                        ${GUI} ${status_file}
                RESULT_VARIABLE rc)
file(READ ${status_file} status)
string(STRIP "${status}" status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "with its log reader gone: exit status ${status} (141 is SIGPIPE)")
endif()
