# Include roots. The project's root is no include folder: each library's
# headers are reached only through a folder of its own under the build tree,
# ${CMAKE_BINARY_DIR}/include/LIBRARY, holding links to them under their
# usual names (jet/storage, purge, jet/database.h). The library gets it, and
# so does whatever links it, so a file sees the headers of its own library
# and of the libraries it links, and the compiler refuses any other include
# ("jet/storage/page_file.h: No such file or directory" in purge/).

# historico_include_root(TARGET [FOLDERS folder...] [HEADERS header...])
# Makes TARGET's include root, linking each listed folder or header of the
# source tree (paths from the project's root), and gives it to TARGET and
# its users. Made afresh at each configure, so a header dropped from a list
# is gone.
function(historico_include_root target)
  cmake_parse_arguments(ARG "" "" "FOLDERS;HEADERS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(path IN LISTS ARG_FOLDERS ARG_HEADERS)
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# historico_library(NAME SOURCES file.cpp... [DEPS library...]
#                   [FOLDERS folder...] [HEADERS header...])
# A static library of the listed sources, linking DEPS for itself and its
# users, its include root holding FOLDERS and HEADERS (by default the
# calling folder, e.g. purge).
function(historico_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FOLDERS;HEADERS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_FOLDERS AND NOT ARG_HEADERS)
    file(RELATIVE_PATH ARG_FOLDERS ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  historico_include_root(${name} FOLDERS ${ARG_FOLDERS} HEADERS ${ARG_HEADERS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()
