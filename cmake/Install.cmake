# cmake --install: the kit's libraries, headers (public ones under
# include/tavrin, the runtime's own under include/tavrin/internal, the IDL
# stubs under include/tavrin/idl), IDL files, CMake package and pkg-config
# file, and the programs and modules.
include(CMakePackageConfigHelpers)

set(TAVRIN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrin)
set(TAVRIN_IDL_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/tavrin/idl)

install(TARGETS tavrin_idl tavrin_middleware tavrin_dataport tavrin_kit
  EXPORT TavrinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT TavrinTargets NAMESPACE Tavrin:: DESTINATION ${TAVRIN_CMAKE_INSTALL_DIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tavrin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(layer middleware dataport)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrin/internal/${layer}
          FILES_MATCHING PATTERN "*.h")
endforeach()
if(NOT TAVRIN_IDL_OUT)
  message(FATAL_ERROR "TAVRIN_IDL_OUT is not set: include Install.cmake after idl/")
endif()
install(DIRECTORY ${TAVRIN_IDL_OUT}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrin/idl
        FILES_MATCHING PATTERN "*.hh")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/idl/ DESTINATION ${TAVRIN_IDL_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.idl")

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TavrinConfig.cmake
  INSTALL_DESTINATION ${TAVRIN_CMAKE_INSTALL_DIR}
  PATH_VARS TAVRIN_IDL_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TavrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TavrinConfig.cmake ${CMAKE_BINARY_DIR}/TavrinConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/TavrinKit.cmake
        DESTINATION ${TAVRIN_CMAKE_INSTALL_DIR})

# The file finds its prefix from where it lies, so the kit installs under
# any prefix (cmake --install --prefix DIR).
file(RELATIVE_PATH TAVRIN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# The ORB the kit was built with, given by the file itself rather than by
# whatever omniORB4.pc the user's PKG_CONFIG_PATH finds first (the system's,
# which lacks the fixes), run path included. Built on the system's ORB, the
# file requires the system's packages as before.
if(TAVRIN_ORB_PATCHED)
  set(TAVRIN_PC_REQUIRES "ACE")
  set(TAVRIN_PC_ORB_CFLAGS " -I${TAVRIN_ORB_PREFIX}/include")
  set(TAVRIN_PC_ORB_LIBS
      "-L${TAVRIN_ORB_LIBDIR} -Wl,-rpath,${TAVRIN_ORB_LIBDIR} -lomniDynamic4 -lomniORB4 -lomnithread -lpthread ")
else()
  set(TAVRIN_PC_REQUIRES "omniORB4 omniDynamic4 omnithread4 ACE")
  set(TAVRIN_PC_ORB_CFLAGS "")
  set(TAVRIN_PC_ORB_LIBS "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavrin.pc.in ${CMAKE_BINARY_DIR}/tavrin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tavrin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS TavrinComp tavrin-host flowctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Tavrin LIBRARY DESTINATION ${TAVRIN_MODULE_INSTALL_DIR})

# Run paths, each relative to where the file is installed, so that every
# program, library and module finds what it links from any prefix and in
# any load order (a module loaded first into a host that does not link the
# same libraries itself still finds them): the programs in bin/ look in
# ../lib, the libraries in their own folder, the modules in lib/tavrin/ one
# folder up. The patched ORB's folder comes first in each.
set(tavrin_orb_rpath)
if(TAVRIN_ORB_PATCHED)
  set(tavrin_orb_rpath "${TAVRIN_ORB_LIBDIR}")
endif()
file(RELATIVE_PATH tavrin_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH tavrin_module_to_lib /prefix/${TAVRIN_MODULE_INSTALL_DIR} /prefix/${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" tavrin_module_to_lib "${tavrin_module_to_lib}")
set_target_properties(TavrinComp tavrin-host flowctl PROPERTIES
  INSTALL_RPATH "${tavrin_orb_rpath};$ORIGIN/${tavrin_bin_to_lib}")
set_target_properties(tavrin_idl tavrin_middleware tavrin_dataport PROPERTIES
  INSTALL_RPATH "${tavrin_orb_rpath};$ORIGIN")
set_target_properties(Tavrin PROPERTIES
  INSTALL_RPATH "${tavrin_orb_rpath};$ORIGIN/${tavrin_module_to_lib}")

# The bridge to ROS 1 and DDS, when it is built: its process beside the
# kit's programs and its module beside the kit's, with the same run paths.
if(TARGET BridgeComp)
  install(TARGETS BridgeComp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS Bridge LIBRARY DESTINATION ${TAVRIN_MODULE_INSTALL_DIR})
  set_target_properties(BridgeComp PROPERTIES
    INSTALL_RPATH "${tavrin_orb_rpath};$ORIGIN/${tavrin_bin_to_lib}")
  set_target_properties(Bridge PROPERTIES
    INSTALL_RPATH "${tavrin_orb_rpath};$ORIGIN/${tavrin_module_to_lib}")
endif()
