# The media layer's own timing program: opens and plays files through the real layer.
add_executable(bench_media ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
target_link_libraries(bench_media PRIVATE tk_gst Qt6::Core)
