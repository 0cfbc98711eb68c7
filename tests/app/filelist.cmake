# Tests of the update-file list and the run-time library pieces it uses.
krb_add_gtest(rtl_text_test ${CMAKE_CURRENT_LIST_DIR}/rtl_text_test.cpp)
target_link_libraries(rtl_text_test PRIVATE krb_vcl)
krb_add_gtest(file_search_test ${CMAKE_CURRENT_LIST_DIR}/file_search_test.cpp)
target_link_libraries(file_search_test PRIVATE krb_vcl)
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
krb_add_gtest(string_grid_test ${CMAKE_CURRENT_LIST_DIR}/string_grid_test.cpp)
target_link_libraries(string_grid_test PRIVATE krb_vcl Qt6::Widgets Qt6::Test)

krb_add_gtest(filelist_test ${CMAKE_CURRENT_LIST_DIR}/filelist_test.cpp)
target_link_libraries(filelist_test PRIVATE krb_app krb_update_file krb_scrambler Qt6::Widgets Qt6::Test)
krb_add_version_resource(filelist_test)

if(KRB_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(bench_file_list ${CMAKE_CURRENT_LIST_DIR}/bench_file_list.cpp)
  target_link_libraries(bench_file_list PRIVATE krb_vcl benchmark::benchmark)
endif()
