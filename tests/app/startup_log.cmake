# Runs the executable with and without -console and checks its start-up
# lines. The window stays open until it is closed: SIGTERM closes it as its
# close box would, and the run must then end with status 0.
file(MAKE_DIRECTORY ${RUNTIME})
execute_process(COMMAND chmod 0700 ${RUNTIME})
set(ENV{XDG_RUNTIME_DIR} ${RUNTIME})
set(ENV{QT_QPA_PLATFORM} offscreen)
set(run timeout --preserve-status -k 5 -s TERM 5 ${GUI})
# Until the window has started its search (the limit only catches a fault).
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/run_until_logged.sh ${RUNTIME}/startup.err 60
                        "I No Connection" -- ${GUI} -console -burn /tmp/a.bin -simulate=
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
file(READ ${RUNTIME}/startup.err err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}\n${err}")
endif()
if(NOT out STREQUAL "")
    message(FATAL_ERROR "unexpected standard output: ${out}")
endif()
set(head "HXR820BGui.cpp      [0-9][0-9][0-9][0-9][0-9] I ")
set(expected
    "^${head}\\*\\* Application started \\*\\*\n"
    "${head}Version: 1\\.10 13\\.02\\.12\\.11:08\\.26\n"
    "${head}CmdLine: -console -burn /tmp/a\\.bin -simulate=\n"
    "${head}--BURN MODE--\n"
    "${head}Burn file: /tmp/a\\.bin\n"
    "HXR820BGuiDlg\\.cpp   [0-9]+ I Language 0 -> 0\n")
string(JOIN "" pattern ${expected})
if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "start-up log differs:\n${err}")
endif()
if(NOT err MATCHES "No Connection\n")
    message(FATAL_ERROR "the window did not start searching:\n${err}")
endif()
string(ASCII 27 escape)
string(FIND "${err}" "${escape}" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "colour escapes written to a pipe")
endif()

execute_process(COMMAND ${run} -burn /tmp/a.bin -simulate=
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "without -console: status ${rc}, output '${out}', errors '${err}'")
endif()
