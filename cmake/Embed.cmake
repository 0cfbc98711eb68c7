# krb_embed(<out-var> <symbol> <file>): generates a C++ source that holds the bytes of <file>
# as `const unsigned char <symbol>[]` and `const std::size_t <symbol>_size`, and appends it
# to <out-var>. The file is read again whenever it changes.
set(KRB_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)
function(krb_embed out_var symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol} -P ${KRB_EMBED_SCRIPT}
    DEPENDS ${abs} ${KRB_EMBED_SCRIPT}
    COMMENT "Embedding ${file}")
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()
