# Configures and builds the programs alone (no tests) from SOURCE into BUILD, with the engine
# installed under a libexec folder of an unusual name, as some distributions have it; the
# installed-program test installs that build and plays a file with it. The build folder is
# kept, so a later run rebuilds only what changed.
#
#   cmake -DSOURCE=<source> -DBUILD=<folder> -DGENERATOR=<generator> -DBUILD_TYPE=<type>
#         -DSANITIZE=<ON|OFF> -P build_elsewhere.cmake

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G ${GENERATOR}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DTK_SANITIZE=${SANITIZE} -DTK_BUILD_TESTS=OFF
        -DCMAKE_INSTALL_LIBEXECDIR=lib/tonekasteel-elsewhere
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target player -j2 COMMAND_ERROR_IS_FATAL ANY)
