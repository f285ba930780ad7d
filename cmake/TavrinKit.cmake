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
