# The engine's confinement beside none: the engine's own start, opens and playing, in one
# program run both ways (bench/confinement_bench.sh).
add_executable(bench_confinement ${CMAKE_CURRENT_LIST_DIR}/confinement_bench.cpp
    ${PROJECT_SOURCE_DIR}/src/engine/confinement.cpp)
target_include_directories(bench_confinement PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bench_confinement PRIVATE tk_gst Qt6::Core PkgConfig::SECCOMP)
