# krb_decode_key_library(<target> <key file>): a library holding the table DecodeKey of unit
# U_Decrypt, made from the key file at build time; the build stops with the key position and the
# character when the key would make a scrambled update file unreadable (DecodeKeyTable.cmake).
set(KRB_DECODE_KEY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/DecodeKeyTable.cmake)
function(krb_decode_key_library target key_file)
  get_filename_component(abs ${key_file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -P ${KRB_DECODE_KEY_SCRIPT}
    DEPENDS ${abs} ${KRB_DECODE_KEY_SCRIPT}
    COMMENT "Generating the decode key table of ${key_file}")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE krb_vcl)
endfunction()
