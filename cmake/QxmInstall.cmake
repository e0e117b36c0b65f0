# Installation under the GNU directories: the three shared libraries with
# their SONAME versions, their public headers (one directory per library
# under the include directory), a pkg-config file for each, and the updater.
#
# orvaplatform is a static library whose objects are linked into the shared
# libraries privately; neither it nor its headers are installed: the public
# headers declare only what the libraries export, and the records their
# callers fill live in the libraries' own headers.
# A library that is still an INTERFACE target (no sources yet) installs its
# headers and a pkg-config file without Libs.
include(GNUInstallDirs)

set(QXM_LIB_VERSION 1.0.0)
set(QXM_LIB_SOVERSION 1)

# Per library: its public header directories and its pkg-config fields.
set(QXM_PC_olibc_DESCRIPTION "QXM core system library")
set(QXM_PC_olibc_HEADERS ${PROJECT_SOURCE_DIR}/corelib/include)
set(QXM_PC_olibc_REQUIRES "")
set(QXM_PC_olibc_REQUIRES_PRIVATE "icu-uc icu-i18n json-c")
# The headers' records hold off_t: callers must use the library's 64-bit
# file offsets (in the 32-bit build too).
set(QXM_PC_olibc_CFLAGS "-D_FILE_OFFSET_BITS=64")

set(QXM_PC_orvahw_DESCRIPTION "QXM hardware library")
set(QXM_PC_orvahw_HEADERS ${PROJECT_SOURCE_DIR}/hwlib/include)
# Its failures are read through the core library's error state.
set(QXM_PC_orvahw_REQUIRES "olibc")
set(QXM_PC_orvahw_REQUIRES_PRIVATE "json-c libxml-2.0")
set(QXM_PC_orvahw_CFLAGS "")

set(QXM_PC_orvaha_DESCRIPTION "QXM high-availability client library")
set(QXM_PC_orvaha_HEADERS ${PROJECT_SOURCE_DIR}/ha/include)
# Its headers use the core library's string hash.
set(QXM_PC_orvaha_REQUIRES "olibc")
set(QXM_PC_orvaha_REQUIRES_PRIVATE "")
set(QXM_PC_orvaha_CFLAGS "")

# Installs one library (when it is a shared library), its headers and its
# pkg-config file.
function(qxm_install_library lib)
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${lib} PROPERTIES VERSION ${QXM_LIB_VERSION} SOVERSION ${QXM_LIB_SOVERSION})
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set(libs "-L\${libdir} -l${lib}")
  else()
    set(libs "")
  endif()
  foreach(dir ${QXM_PC_${lib}_HEADERS})
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lib} FILES_MATCHING PATTERN "*.h")
  endforeach()

  # The library's fields now; the directories when installing, so that the
  # file names the prefix actually installed to (cmake --install --prefix).
  set(description ${QXM_PC_${lib}_DESCRIPTION})
  set(requires ${QXM_PC_${lib}_REQUIRES})
  set(requires_private ${QXM_PC_${lib}_REQUIRES_PRIVATE})
  set(cflags ${QXM_PC_${lib}_CFLAGS})
  set(prefix "@prefix@")
  set(libdir "@libdir@")
  set(includedir "@includedir@")
  set(pc_in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/qxm.pc.in ${pc_in} @ONLY)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"${CMAKE_INSTALL_LIBDIR}\")
    set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
    if(NOT IS_ABSOLUTE \"\${libdir}\")
      set(libdir \"\${prefix}/\${libdir}\")
    endif()
    if(NOT IS_ABSOLUTE \"\${includedir}\")
      set(includedir \"\${prefix}/\${includedir}\")
    endif()
    set(pc \"\$ENV{DESTDIR}\${libdir}/pkgconfig/${lib}.pc\")
    message(STATUS \"Installing: \${pc}\")
    configure_file(\"${pc_in}\" \"\${pc}\" @ONLY)
  ")
endfunction()

foreach(lib olibc orvahw orvaha)
  qxm_install_library(${lib})
endforeach()

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The test of an installed tree: install into a scratch prefix, build a C
# program against it through pkg-config only, with the build's own C compiler
# and flags (-m32 in the 32-bit build, the sanitizers in the sanitizer
# build), and a C++ program, generated from the installed headers, that takes
# the address of every function they declare (tests/installed_link.py), so
# that a declaration no library exports fails to link; run both and the
# installed updater in the disposable machine.
if(BUILD_TESTING AND QXM_PYTHON)
  set(QXM_INSTALL_TEST_LDFLAGS "${CMAKE_EXE_LINKER_FLAGS}")
  if(QXM_SANITIZE)
    string(APPEND QXM_INSTALL_TEST_LDFLAGS " -fsanitize=address,undefined -fno-sanitize-recover=all")
  endif()
  set(QXM_INSTALL_TEST_CFLAGS "${CMAKE_C_FLAGS} ${QXM_INSTALL_TEST_LDFLAGS}")
  set(QXM_INSTALL_TEST_CXXFLAGS "${CMAKE_CXX_FLAGS} ${QXM_INSTALL_TEST_LDFLAGS}")
  add_test(NAME InstalledTree.BuildAndRunAgainstIt
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DSCRATCH=${CMAKE_BINARY_DIR}/install_test
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                   -DINCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
                   -DSBINDIR=${CMAKE_INSTALL_SBINDIR}
                   -DCC=${CMAKE_C_COMPILER}
                   -DCFLAGS=${QXM_INSTALL_TEST_CFLAGS}
                   -DCXX=${CMAKE_CXX_COMPILER}
                   -DCXXFLAGS=${QXM_INSTALL_TEST_CXXFLAGS}
                   -DPKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
                   -DPKG_CONFIG_LIBDIR=$ENV{PKG_CONFIG_LIBDIR}
                   -DPROGRAM=${PROJECT_SOURCE_DIR}/tests/install_tree.c
                   -DPYTHON=${QXM_PYTHON}
                   -DLINK_GENERATOR=${PROJECT_SOURCE_DIR}/tests/installed_link.py
                   -DMACHINE=${QXM_MACHINE}
                   -DSOVERSION=${QXM_LIB_SOVERSION}
                   -DVERSION=${QXM_LIB_VERSION}
                   -P ${PROJECT_SOURCE_DIR}/cmake/QxmInstallTest.cmake)
  set_tests_properties(InstalledTree.BuildAndRunAgainstIt PROPERTIES TIMEOUT 300)
endif()
