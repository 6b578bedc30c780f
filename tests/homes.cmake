# Empties the tests' home folders and makes them again, each with a runtime folder (run) that
# only its owner may enter, as a desktop session's is; with HOMES empty, removes them.
#
#   cmake -DROOT=<folder> [-DHOMES=<name>,<name>...] -P homes.cmake

file(REMOVE_RECURSE ${ROOT})
if(NOT HOMES)
    return()
endif()
string(REPLACE "," ";" _homes "${HOMES}")
foreach(_home IN LISTS _homes)
    file(MAKE_DIRECTORY ${ROOT}/${_home}/run)
    file(CHMOD ${ROOT}/${_home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
file(CHMOD ${ROOT} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
