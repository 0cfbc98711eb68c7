krb_add_gtest(browse_test browse_test.cpp)
target_link_libraries(browse_test PRIVATE krb_app Qt6::Widgets)
