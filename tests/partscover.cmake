# Fails unless the test functions of a program that runs as parts are exactly those its parts
# name, so that a test function added to the program is not left out of every part. The
# functions are read from the test class's private slots in its source, as QtTest finds
# them: every slot but initTestCase, init, cleanup, cleanupTestCase and the *_data ones.
# Slots declared under "#ifdef TK_OVER_ENGINE" belong only to the build over the engine.
#
#   cmake -DSOURCE=<test source> -DFUNCTIONS=<function>,<function>... [-DOVER_ENGINE=ON]
#       -P partscover.cmake

file(READ ${SOURCE} _text)
string(REGEX MATCH "private slots:(.*)" _slots "${_text}")
string(REGEX REPLACE "\n(private|public|protected):.*" "" _slots "${CMAKE_MATCH_1}")
if(NOT OVER_ENGINE)
    string(REGEX REPLACE "#ifdef TK_OVER_ENGINE[^#]*#endif" "" _slots "${_slots}")
endif()
string(REGEX MATCHALL "void [A-Za-z0-9_]+\\(\\)" _declared "${_slots}")
set(_has)
foreach(_d IN LISTS _declared)
    string(REGEX REPLACE "void ([A-Za-z0-9_]+)\\(\\)" "\\1" _name "${_d}")
    if(NOT _name MATCHES "^(initTestCase|init|cleanup|cleanupTestCase)$|_data$")
        list(APPEND _has ${_name})
    endif()
endforeach()
if(NOT _has)
    message(FATAL_ERROR "no test functions in the private slots of ${SOURCE}")
endif()
string(REPLACE "," ";" _named "${FUNCTIONS}")
set(_left ${_has})
list(REMOVE_ITEM _left ${_named})
set(_unknown ${_named})
list(REMOVE_ITEM _unknown ${_has})
list(LENGTH _named _count)
list(REMOVE_DUPLICATES _named)
list(LENGTH _named _distinct)
if(_left OR _unknown OR NOT _count EQUAL _distinct)
    message(FATAL_ERROR "the parts of ${SOURCE} do not hold its functions once each: in no part: ${_left}; "
        "not the program's: ${_unknown}; named ${_count} times for ${_distinct} functions")
endif()
message(STATUS "the parts hold all ${_distinct} functions of ${SOURCE}")
