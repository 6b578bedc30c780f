# Start-up benchmark helpers: a bare Qt window built in the same tree, and a probe that
# watches the screen for a window's first painted pixel. See bench/startup.sh.
add_executable(tk_bench_barewindow ${CMAKE_CURRENT_LIST_DIR}/startup_barewindow.cpp)
target_link_libraries(tk_bench_barewindow PRIVATE Qt6::Widgets)

pkg_check_modules(BENCH_XCB IMPORTED_TARGET xcb)
if(BENCH_XCB_FOUND)
    add_executable(tk_bench_firstpaint ${CMAKE_CURRENT_LIST_DIR}/startup_firstpaint.cpp)
    target_link_libraries(tk_bench_firstpaint PRIVATE PkgConfig::BENCH_XCB)
endif()
