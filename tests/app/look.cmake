# The look of the main window and its boxes: fonts, frames, placement, progress bar, box keys.
krb_add_gtest(look_test ${CMAKE_CURRENT_LIST_DIR}/look_test.cpp)
target_link_libraries(look_test PRIVATE krb_app Qt6::Widgets)
krb_add_version_resource(look_test)
