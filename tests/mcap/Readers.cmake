# The readers written apart from flowctl that its MCAP and Foxglove tests
# run: small Node scripts on @mcap/core (with @mcap/support's decompressors)
# and on @foxglove/ws-protocol with ws, at the versions package-lock.json
# pins, installed by `npm ci` into the build tree next to a copy of the
# scripts (scripts/install-deps fills npm's cache, so this works offline).
find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)
set(mcap_readers_src ${CMAKE_CURRENT_SOURCE_DIR}/mcap)
set(mcap_readers_dir ${CMAKE_CURRENT_BINARY_DIR}/mcap-readers)
set(mcap_reader_scripts read-mcap.js foxglove-client.js)
file(MAKE_DIRECTORY ${mcap_readers_dir})
set(mcap_reader_outputs ${mcap_readers_dir}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${mcap_reader_outputs}
  COMMAND ${CMAKE_COMMAND} -E copy ${mcap_readers_src}/package.json ${mcap_readers_src}/package-lock.json
          ${mcap_readers_dir}
  COMMAND ${NPM_PROGRAM} ci --prefer-offline --no-audit --no-fund --ignore-scripts --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${mcap_readers_dir}/node_modules/.package-lock.json
  WORKING_DIRECTORY ${mcap_readers_dir}
  DEPENDS ${mcap_readers_src}/package.json ${mcap_readers_src}/package-lock.json
  COMMENT "npm ci: the MCAP and Foxglove readers of the tests"
  VERBATIM)
foreach(script ${mcap_reader_scripts})
  add_custom_command(
    OUTPUT ${mcap_readers_dir}/${script}
    COMMAND ${CMAKE_COMMAND} -E copy ${mcap_readers_src}/${script} ${mcap_readers_dir}/${script}
    DEPENDS ${mcap_readers_src}/${script}
    VERBATIM)
  list(APPEND mcap_reader_outputs ${mcap_readers_dir}/${script})
endforeach()
add_custom_target(mcap_readers DEPENDS ${mcap_reader_outputs})

# tavrin_reader_test(NAME SOURCE): a process test that runs the readers.
function(tavrin_reader_test name source)
  tavrin_test(${name} SOURCES ${source} LABELS process LIBS flowctl_core)
  target_compile_definitions(${name} PRIVATE TAVRIN_NODE="${NODE_PROGRAM}"
                                             TAVRIN_READERS_DIR="${mcap_readers_dir}")
  add_dependencies(${name} flowctl TavrinComp typed_port_peer mcap_readers)
endfunction()
