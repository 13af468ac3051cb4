# vq_embedded_assets(<target> SYMBOL <name> BASE_DIR <dir> FILES <file>...)
# Builds a static library <target> holding the files brotli-compressed as a table of
# vq::EmbeddedAsset, reached through `std::span<const vq::EmbeddedAsset> <name>()` declared in the
# generated header "<name>.h". Paths in the table are the files' paths under BASE_DIR with a leading
# "/"; media types come from the extension.
set(VQ_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_generate.cmake)

function(vq_embedded_assets target)
  cmake_parse_arguments(arg "" "SYMBOL;BASE_DIR" "FILES" ${ARGN})
  find_program(VQ_BROTLI brotli REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_assets)
  set(compressed)
  set(entries)
  foreach(file IN LISTS arg_FILES)
    file(RELATIVE_PATH rel ${arg_BASE_DIR} ${file})
    set(br ${out_dir}/${rel}.br)
    get_filename_component(br_dir ${br} DIRECTORY)
    add_custom_command(OUTPUT ${br}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${br_dir}
      COMMAND ${VQ_BROTLI} -f -q 11 -o ${br} ${file}
      DEPENDS ${file} VERBATIM)
    list(APPEND compressed ${br})
    list(APPEND entries "${rel}|${file}|${br}")
  endforeach()
  set(source ${out_dir}/${arg_SYMBOL}.cpp)
  set(header ${out_dir}/include/${arg_SYMBOL}.h)
  # The entry list goes through a file: a list on the command line would be split at its ";".
  set(manifest ${out_dir}/${arg_SYMBOL}.entries.cmake)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "set(ENTRIES \"${entries}\")\n" @ONLY)
  add_custom_command(OUTPUT ${source} ${header}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${arg_SYMBOL} -DSOURCE=${source} -DHEADER=${header}
            -DMANIFEST=${manifest} -P ${VQ_EMBED_SCRIPT}
    DEPENDS ${compressed} ${VQ_EMBED_SCRIPT} ${manifest} VERBATIM)
  add_library(${target} STATIC ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir}/include)
  target_link_libraries(${target} PUBLIC vq::base)
endfunction()

# vq_embedded_text(<target> FILE <file> HEADER <header> SYMBOL <name>)
# Compiles <file> into <target> as `constexpr std::string_view <name>`, defined in the generated
# header <header> on the target's private include path; the bytes are the file's, unchanged.
set(VQ_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_generate.cmake)

function(vq_embedded_text target)
  cmake_parse_arguments(arg "" "FILE;HEADER;SYMBOL" "" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_text)
  set(header ${out_dir}/${arg_HEADER})
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${arg_SYMBOL} -DINPUT=${arg_FILE} -DHEADER=${header}
            -P ${VQ_EMBED_TEXT_SCRIPT}
    DEPENDS ${arg_FILE} ${VQ_EMBED_TEXT_SCRIPT} VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
