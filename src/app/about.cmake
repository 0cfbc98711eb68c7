# U_About: the product name and version from the program's own version resource.
add_library(krb_about STATIC ${CMAKE_CURRENT_LIST_DIR}/U_About.cpp)
target_include_directories(krb_about PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(krb_about PUBLIC krb_vcl)
