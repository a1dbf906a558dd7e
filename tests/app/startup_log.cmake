# Runs the executable with and without -console and checks its start-up lines.
execute_process(COMMAND ${GUI} -console -burn /tmp/a.bin
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}")
endif()
if(NOT out STREQUAL "")
    message(FATAL_ERROR "unexpected standard output: ${out}")
endif()
set(head "HXR820BGui.cpp      [0-9][0-9][0-9][0-9][0-9] I ")
set(expected
    "^${head}\\*\\* Application started \\*\\*\n"
    "${head}Version: 1\\.10 13\\.02\\.12\\.11:08\\.26\n"
    "${head}CmdLine: -console -burn /tmp/a\\.bin\n"
    "${head}--BURN MODE--\n"
    "${head}Burn file: /tmp/a\\.bin\n$")
string(JOIN "" pattern ${expected})
if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "start-up log differs:\n${err}")
endif()
if(err MATCHES "\033")
    message(FATAL_ERROR "colour escapes written to a pipe")
endif()

execute_process(COMMAND ${GUI} -burn /tmp/a.bin
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "without -console: status ${rc}, output '${out}', errors '${err}'")
endif()
