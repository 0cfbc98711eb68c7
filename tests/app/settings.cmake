# Tests of the settings file, the first-start search and the program's first start.
krb_add_gtest(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/first_start_test.cpp)
target_link_libraries(settings_test PRIVATE krb_app krb_update_file krb_writer util)
krb_add_version_resource(settings_test)

krb_add_gtest(first_start_program_test ${CMAKE_CURRENT_LIST_DIR}/first_start_program_test.cpp)
target_compile_definitions(first_start_program_test PRIVATE KRB264_EXE="$<TARGET_FILE:krb264>")
target_link_libraries(first_start_program_test PRIVATE util)
add_dependencies(first_start_program_test krb264)
