# The media layer in this process beside the engine process: open, play-to-sound and CPU
# figures side by side (bench/engine_bench.sh).
add_executable(bench_engine ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(bench_engine PRIVATE tk_gst tk_mediaclient Qt6::Core)
target_compile_definitions(bench_engine PRIVATE TK_ENGINE_PROGRAM="$<TARGET_FILE:tonekasteel-engine>")
add_dependencies(bench_engine tonekasteel-engine)
