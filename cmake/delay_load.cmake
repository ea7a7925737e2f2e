# A system DLL loaded on the first call into it rather than at every start: calls go
# through a delay-load import library that dlltool makes from a .def of exactly the
# functions we use. kv_delay_load(NAME DLL DEF) gives the interface target kvdelay_NAME.
#
# Two quirks of the GNU linker are handled here. It drops a stub's lazy-binding code when
# only the stub's __imp_ pointer is referenced (as every dllimport call does), which leaves
# the pointer null: forcing each stub symbol undefined keeps the code. And the compiler
# driver links the ordinary import library of some DLLs (shell32 among them) by default,
# which would quietly satisfy a function missing from the .def: an empty archive of the
# same name, found first, makes that a link error instead.
function(kv_delay_load name dll def)
  set(dir ${CMAKE_BINARY_DIR}/delayload/${name})
  set(library ${dir}/lib${name}_delay.a)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/lib${name}.a "!<arch>\n")
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib lib${name}_delay.a --dllname ${dll}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${def}
    COMMENT "Making the delay-load library of ${dll}"
    VERBATIM)
  add_custom_target(kvdelay_${name}_library DEPENDS ${library})

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines)
  set(keep)
  set(exports OFF)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(exports ON)
    elseif(exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*@[0-9]+)$")
      list(APPEND keep "-Wl,--undefined=_${CMAKE_MATCH_1}")
    elseif(exports AND NOT line STREQUAL "" AND NOT line MATCHES "^;")
      message(FATAL_ERROR "${def}: \"${line}\" is not a decorated name such as Name@8")
    endif()
  endforeach()

  add_library(kvdelay_${name} INTERFACE)
  add_dependencies(kvdelay_${name} kvdelay_${name}_library)
  target_link_directories(kvdelay_${name} INTERFACE ${dir})
  target_link_libraries(kvdelay_${name} INTERFACE ${library})
  target_link_options(kvdelay_${name} INTERFACE ${keep})
endfunction()
