# CMake functions of the component kit, for this tree and for projects that
# find the installed kit with find_package(Tavrin).
#
#   tavrin_add_idl(TARGET FILE.idl ...)
#     Runs omniidl on each file and adds the generated stubs, and the folder
#     their headers are in, to the existing TARGET. The files may include
#     the kit's own IDL ("BasicDataType.idl", "DataPort.idl", ...).
#
#   tavrin_add_component(NAME SOURCES file... [IDL file.idl...] [LIBS lib...])
#     Builds a component both as the process NAMEComp and as the module
#     NAME that tavrin-host loads (--module NAME). The sources use
#     TAVRIN_COMPONENT(NAME, Class, "description"), which gives the module
#     its entry NAMEInit and the process its main(). IDL files of the
#     component's own types are compiled once, for both (into the object
#     library NAME_types), and their generated headers (FILE.hh) are on
#     both include paths. Installed with
#     install(TARGETS ...), both keep the run path to the kit's libraries
#     and the ORB's.

find_program(TAVRIN_OMNIIDL omniidl REQUIRED)

function(tavrin_add_idl target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tavrin_add_idl: ${target} is not a target")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/tavrin_idl/${target})
  file(MAKE_DIRECTORY ${out})
  foreach(idl IN LISTS ARGN)
    get_filename_component(idl ${idl} ABSOLUTE)
    get_filename_component(stem ${idl} NAME_WE)
    get_filename_component(dir ${idl} DIRECTORY)
    add_custom_command(
      OUTPUT ${out}/${stem}.hh ${out}/${stem}SK.cc ${out}/${stem}DynSK.cc
      COMMAND ${TAVRIN_OMNIIDL} -bcxx -Wba -I${dir} -I${TAVRIN_IDL_DIR} -C${out} ${idl}
      DEPENDS ${idl}
      COMMENT "omniidl ${stem}.idl"
      VERBATIM)
    target_sources(${target} PRIVATE ${out}/${stem}.hh ${out}/${stem}SK.cc ${out}/${stem}DynSK.cc)
    set_source_files_properties(${out}/${stem}SK.cc ${out}/${stem}DynSK.cc PROPERTIES COMPILE_OPTIONS -w)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out}>)
  target_link_libraries(${target} PUBLIC Tavrin::Tavrin)
endfunction()

function(tavrin_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;IDL;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "tavrin_add_component(${name}): no SOURCES given")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tavrin_add_component(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS} "
                        "(it takes SOURCES, IDL and LIBS)")
  endif()
  set(types)
  if(ARG_IDL)
    # The stubs of the component's types, built once (position independent,
    # as the module needs) and linked into both the process and the module.
    set(types ${name}_types)
    add_library(${types} OBJECT)
    set_target_properties(${types} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    tavrin_add_idl(${types} ${ARG_IDL})
  endif()
  add_executable(${name}Comp ${ARG_SOURCES})
  target_link_libraries(${name}Comp PRIVATE ${types} Tavrin::Tavrin ${ARG_LIBS})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_compile_definitions(${name} PRIVATE TAVRIN_BUILDING_MODULE)
  target_link_libraries(${name} PRIVATE ${types} Tavrin::Tavrin ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "lib")
  set_target_properties(${name}Comp ${name} PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
  if(TAVRIN_MODULE_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TAVRIN_MODULE_OUTPUT_DIR})
  endif()
endfunction()

function(tavrin_add_python_types name)
  cmake_parse_arguments(ARG "" "" "IDL;TYPES;BATCH" ${ARGN})
  if(NOT ARG_IDL OR NOT ARG_TYPES)
    message(FATAL_ERROR "tavrin_add_python_types(${name}): give IDL files and TYPES")
  endif()
  if(NOT COMMAND pybind11_add_module)
    if(NOT Python_EXECUTABLE)
      set(Python_EXECUTABLE ${TAVRIN_PYTHON})
    endif()
    find_package(Python 3 REQUIRED COMPONENTS Interpreter Development.Module)
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 2.6 CONFIG REQUIRED)
  endif()
  set(TAVRIN_TYPES_INCLUDES "")
  foreach(idl ${ARG_IDL})
    get_filename_component(stem ${idl} NAME_WE)
    string(APPEND TAVRIN_TYPES_INCLUDES "#include \"${stem}.hh\"\n")
  endforeach()
  set(TAVRIN_TYPES_BATCHES "")
  foreach(batch ${ARG_BATCH})
    string(REPLACE "=" ";" pair ${batch})
    list(GET pair 0 sample)
    list(GET pair 1 sequence)
    string(APPEND TAVRIN_TYPES_BATCHES "TAVRIN_BATCH_SEQUENCE(${sample}, ${sequence});\n")
  endforeach()
  set(TAVRIN_TYPES_ADDS "")
  foreach(type ${ARG_TYPES})
    string(REGEX REPLACE ".*::" "" short ${type})
    string(APPEND TAVRIN_TYPES_ADDS
      "  module.attr(\"${short}\") = add(new tavrin::python::SampleTypeOf<${type}>());\n")
  endforeach()
  set(TAVRIN_TYPES_MODULE ${name})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_python_types.cpp)
  configure_file(${TAVRIN_PYTHON_TYPES_TEMPLATE} ${source} @ONLY)
  # Without pybind11's link-time optimisation, symbols hidden as it has them.
  pybind11_add_module(${name} MODULE NO_EXTRAS ${source})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        INSTALL_RPATH_USE_LINK_PATH ON)
  tavrin_add_idl(${name} ${ARG_IDL})
  if(TARGET tavrin_python)
    # In the kit's own tree: next to the tavrin module.
    tavrin_room(${name} PRIVATE tools/python)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TAVRIN_PYTHON_OUTPUT_DIR})
    add_dependencies(${name} tavrin_python)
  endif()
  target_link_libraries(${name} PRIVATE Tavrin::Tavrin)
endfunction()
