# korvel_embed(<target> <symbol> <input> [BROTLI])
# Compiles <input> into <target> as `korvel::embedded::<symbol>` (a std::span of
# bytes), compressed with Brotli when BROTLI is given.
function(korvel_embed target symbol input)
  cmake_parse_arguments(ARG "BROTLI" "" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp")
  set(flag "")
  if(ARG_BROTLI)
    set(flag "--brotli")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND korvel_embed_tool ${flag} "${symbol}" "${input}" "${out}"
    DEPENDS korvel_embed_tool "${input}"
    COMMENT "Embedding ${input}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
