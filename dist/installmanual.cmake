# Run by `cmake --install` (and by CPack, which installs under DESTDIR with its own prefix):
# fills in the manual page's engine line from the prefix the tree is installed under now,
# compresses the page and installs it. Given: TK_MANUAL_TEMPLATE (the page with everything
# else filled in), TK_MANUAL_WORK (a folder for the result), TK_ENGINE_INSTALL_DIR and
# TK_MANUAL_INSTALL_DIR (install folders, relative to the prefix unless absolute).

# The install script that includes this sets no policies; this file's own are today's.
cmake_policy(VERSION 3.25)

foreach(_dir TK_ENGINE_INSTALL_DIR TK_MANUAL_INSTALL_DIR)
    if(IS_ABSOLUTE "${${_dir}}")
        set(_full_${_dir} "${${_dir}}")
    else()
        set(_full_${_dir} "${CMAKE_INSTALL_PREFIX}/${${_dir}}")
    endif()
endforeach()
set(TK_ENGINE_INSTALL_PATH "${_full_TK_ENGINE_INSTALL_DIR}/tonekasteel-engine")
configure_file("${TK_MANUAL_TEMPLATE}" "${TK_MANUAL_WORK}/tonekasteel.1" @ONLY)
# Debian wants the page compressed, with no time stamp inside.
execute_process(COMMAND gzip -9nc "${TK_MANUAL_WORK}/tonekasteel.1"
    OUTPUT_FILE "${TK_MANUAL_WORK}/tonekasteel.1.gz" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL DESTINATION "${_full_TK_MANUAL_INSTALL_DIR}" TYPE FILE FILES "${TK_MANUAL_WORK}/tonekasteel.1.gz")
