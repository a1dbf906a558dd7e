# The real hxr820b binary in demo mode: exit codes and output of each
# command as a script sees them (no terminal).
#   -DCLI=<hxr820b> -DDEMO=<demo firmware image> -DWORK=<scratch folder>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(expect code want_out)
    execute_process(COMMAND "${CLI}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 120)
    if(NOT rc STREQUAL "${code}")
        message(FATAL_ERROR "hxr820b ${ARGN}: exit ${rc}, wanted ${code}\nout: ${out}\nerr: ${err}")
    endif()
    string(FIND "${out}${err}" "${want_out}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "hxr820b ${ARGN}: no '${want_out}' in\nout: ${out}\nerr: ${err}")
    endif()
endfunction()

expect(0 "sensor      HXR820B            SIM0001    sim:hidraw0" --simulate list)
expect(0 "bootloader  HXR820B Bootloader SIM0002" list --simulate=sensor,bootloader)
expect(3 "hxr820b: No sensor found, but a bootloader (SIM0001)" --simulate=bootloader status)
expect(3 "hxr820b: Ingen sensor eller bootloader fundet" --simulate= --lang da list)
expect(4 "More than one sensor is connected!" --simulate=sensor,sensor status)
expect(0 "SIM0002" --simulate=sensor,sensor --serial SIM0002 --json status)
expect(0 "\"serial\":\"SIM0001\",\"deviceId\":" --simulate --json status)
expect(0 "Saved to ${WORK}/tank.xml" --simulate read -o "${WORK}/tank.xml")
expect(0 "The sensor already holds these settings" --simulate write "${WORK}/tank.xml")
file(READ "${WORK}/tank.xml" saved)
string(REPLACE "<Name>HXR820B</Name>" "<Name>Tank 7</Name>" changed "${saved}")
file(WRITE "${WORK}/changed.xml" "${changed}")
expect(2 "give --yes" --simulate write "${WORK}/changed.xml")
expect(0 "Written and verified" --simulate write "${WORK}/changed.xml" --yes)
expect(0 "\"changes\":[{\"field\":\"name\",\"from\":\"HXR820B\",\"to\":\"Tank 7\"}]"
       --simulate --json write --dry-run "${WORK}/changed.xml")
expect(2 "unknown command" --simulate frobnicate)
expect(2 "hxr820b: unknown option -simulate; did you mean --simulate?" -simulate list)
expect(0 "time,temperature,unit," --csv --simulate status)
expect(0 "Usage: hxr820b status" help status)
expect(2 "--duration takes seconds with a full stop as the decimal sign: 1,5"
       --simulate status --watch --duration 1,5)
expect(0 "Usage: hxr820b burn IMAGE" burn --help)
expect(0 "Updating firmware... 100%" --simulate=bootloader burn "${DEMO}")
expect(0 "{\"schema\":1,\"serial\":\"SIM0001\",\"result\":1,\"success\":true}" --simulate=bootloader --json burn "${DEMO}")
expect(1 "hxr820b: Invalid firmware file" --simulate burn "${WORK}/tank.xml")
expect(0 "Factor" --simulate calibrate)

# The report needs no display: the binary draws it on Qt's offscreen platform,
# and Qt says nothing on the terminal meanwhile.
execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY "${CLI}" --simulate report -o "${WORK}/report.pdf"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
file(READ "${WORK}/report.pdf" head LIMIT 5)
if(NOT rc STREQUAL "0" OR NOT head MATCHES "^%PDF-" OR NOT err STREQUAL "Saved to ${WORK}/report.pdf\n")
    message(FATAL_ERROR "report -o without a display: exit ${rc}, file starts '${head}'\nout: ${out}\nerr: ${err}")
endif()
execute_process(COMMAND sh -c "\"$0\" --simulate report -o - | head -c 5" "${CLI}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT out STREQUAL "%PDF-")
    message(FATAL_ERROR "report -o - gave '${out}'\nerr: ${err}")
endif()
expect(0 "SIM0001  firmware 2.04  ok" --simulate=line:1 provision --once --record "${WORK}/record.csv")
expect(1 "Invalid firmware file" --simulate=line:1 provision --image "${WORK}/tank.xml")
expect(2 "--paper takes a4 or letter" --simulate report -o "${WORK}/x.pdf" --paper a3)

# The reader goes away after three lines: the watch ends quietly with 0
# instead of reading the sensor for ever (the time-out only catches that
# fault).
execute_process(COMMAND sh -c "{ \"$0\" --simulate status --watch; echo \$? >\"$1/watch-rc\"; } | head -n 3"
                        "${CLI}" "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
file(READ "${WORK}/watch-rc" rc)
string(STRIP "${rc}" rc)
if(NOT rc STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "status --watch | head -n 3: exit ${rc}\nout: ${out}\nerr: ${err}")
endif()

# SIGHUP (a dropped SSH session) once the burn has begun: the unit is
# finished and the tool ends normally, as for Ctrl+C.
execute_process(COMMAND sh -c [=[
"$0" --simulate=bootloader burn "$1" >"$2/hup-out" 2>"$2/hup-err" &
pid=$!
tries=0
until grep -q "Updating firmware" "$2/hup-err" || [ $tries -ge 400 ]; do sleep 0.05; tries=$((tries + 1)); done
kill -HUP $pid
wait $pid
echo $?
]=] "${CLI}" "${DEMO}" "${WORK}" OUTPUT_VARIABLE rc TIMEOUT 60)
string(STRIP "${rc}" rc)
file(READ "${WORK}/hup-out" out)
file(READ "${WORK}/hup-err" err)
if(NOT rc STREQUAL "0" OR NOT out STREQUAL "Update done\n")
    message(FATAL_ERROR "burn and SIGHUP: exit ${rc}\nout: ${out}\nerr: ${err}")
endif()

string(FIND "${saved}" "<Name>HXR820B</Name></HXR820B></Brimvale>" at)
if(at EQUAL -1)
    message(FATAL_ERROR "saved settings file:\n${saved}")
endif()
file(REMOVE_RECURSE "${WORK}")
