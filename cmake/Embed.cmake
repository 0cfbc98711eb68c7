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

# krb_resource_library(<target> NAME file [NAME file ...]): a library holding the files and
# krb_find_resource(name, &size), which finds them by NAME.
function(krb_resource_library target)
  set(srcs)
  set(decls "")
  set(rows "")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} file)
    string(MAKE_C_IDENTIFIER "krb_res_${name}" sym)
    krb_embed(srcs ${sym} ${file})
    string(APPEND decls "extern const unsigned char ${sym}[];\nextern const std::size_t ${sym}_size;\n")
    string(APPEND rows "    {\"${name}\", ${sym}, &${sym}_size},\n")
  endforeach()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  file(GENERATE OUTPUT ${table} CONTENT "// Generated; do not edit.
#include <cstddef>
#include <cstring>
${decls}
namespace {
struct Row { const char* name; const unsigned char* data; const std::size_t* size; };
const Row rows[] = {
${rows}};
}
extern \"C\" const unsigned char* krb_find_resource(const char* name, std::size_t* size) {
    for (const Row& r : rows)
        if (std::strcmp(r.name, name) == 0) {
            *size = *r.size;
            return r.data;
        }
    *size = 0;
    return nullptr;
}
")
  add_library(${target} STATIC ${srcs} ${table})
endfunction()
