# Tests of the settings file, the first-start search and the program's first start.
krb_add_gtest(settings_test ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp)
target_link_libraries(settings_test PRIVATE krb_app krb_update_file util)
krb_add_version_resource(settings_test)
