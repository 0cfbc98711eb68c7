# krb_add_version_resource(<target> [<description>]): builds the version resource described by
# <description> (default: resources/version.txt) and links it into the executable <target>, in the
# section where GetFileVersionInfoSizeA/GetFileVersionInfoA look for it. One per executable; call it
# in the folder whose CMakeLists.txt defines <target> (the generated source is an output there).
add_executable(krb_make_version_resource ${CMAKE_CURRENT_LIST_DIR}/../tools/make_version_resource.cpp)

function(krb_add_version_resource target)
  if(ARGC GREATER 1)
    get_filename_component(description ${ARGV1} ABSOLUTE)
  else()
    set(description ${PROJECT_SOURCE_DIR}/resources/version.txt)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND krb_make_version_resource ${description} ${out} .krb_version
    DEPENDS krb_make_version_resource ${description}
    COMMENT "Version resource of ${target} from ${description}")
  target_sources(${target} PRIVATE ${out})
endfunction()
