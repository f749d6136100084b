# verlamo_embed_resources(<output.cpp> NAME file [NAME file ...])
# Links stored resources (the form description, the icon images) into the
# program as a table that tk::FindResource() searches by name.
# Every NAME file pair embedded so far is kept in the global property
# VERLAMO_EMBEDDED_RESOURCES, for a test program that embeds the program's
# resources with some of its own.
function(verlamo_embed_resources output)
  set(args ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VERLAMO_EMBEDDED_RESOURCES ${args})
  set(files)
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 1 ${last} 2)
    list(GET args ${i} f)
    list(APPEND files ${f})
  endforeach()
  string(REPLACE ";" "|" packed "${args}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUT=${output} "-DPAIRS=${packed}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding resources into ${output}"
    VERBATIM)
endfunction()
