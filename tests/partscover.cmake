# Fails unless the test functions of a program that runs as parts are exactly those its parts
# name, so that a test function added to the program is not left out of every part.
#
#   cmake -DPROGRAM=<test program> -DFUNCTIONS=<function>,<function>... -P partscover.cmake

execute_process(COMMAND ${PROGRAM} -functions OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -functions failed (${_rc})")
endif()
string(REPLACE "()" "" _out "${_out}")
string(REGEX REPLACE "[\r\n]+" ";" _has "${_out}")
list(REMOVE_ITEM _has "")
string(REPLACE "," ";" _named "${FUNCTIONS}")
set(_left ${_has})
list(REMOVE_ITEM _left ${_named})
set(_unknown ${_named})
list(REMOVE_ITEM _unknown ${_has})
list(LENGTH _named _count)
list(REMOVE_DUPLICATES _named)
list(LENGTH _named _distinct)
if(_left OR _unknown OR NOT _count EQUAL _distinct)
    message(FATAL_ERROR "the parts of ${PROGRAM} do not hold its functions once each: in no part: ${_left}; "
        "not the program's: ${_unknown}; named ${_count} times for ${_distinct} functions")
endif()
message(STATUS "the parts hold all ${_distinct} functions of ${PROGRAM}")
