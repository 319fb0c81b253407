# The simulated table's body motion alone (header only), for tests that move a
# robot as the simulation does; also in a build without Python (the ARM build).
add_library(vorn_sim_body_motion INTERFACE)
target_include_directories(vorn_sim_body_motion INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(vorn_sim_body_motion INTERFACE vorn_foundation)
