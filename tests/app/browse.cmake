# The folder dialog component and the Browse button of the main window.
krb_add_gtest(browse_test ${CMAKE_CURRENT_LIST_DIR}/browse_test.cpp)
target_link_libraries(browse_test PRIVATE krb_app Qt6::Widgets)
krb_add_version_resource(browse_test)
