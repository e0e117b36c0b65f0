# The test of an installed tree (cmake -P, from CTest): installs the build
# into a scratch prefix, checks the libraries' SONAME links, builds a C
# program against the tree through pkg-config only, and runs it and the
# installed updater in the disposable machine. Nothing outside the scratch
# directory is written; the runs write only inside their machine.
#
# Then it generates, from every header installed, a C++ program that takes
# the address of every function they declare (LINK_GENERATOR), and builds and
# runs it the same way: a header that declares a function no installed
# library exports, or includes a header that is not installed, fails it; and
# a C source that includes every installed header, which must compile.
#
# Variables: BUILD_DIR, SCRATCH, LIBDIR, INCLUDEDIR and SBINDIR (relative
# install directories), CC, CFLAGS and CXX, CXXFLAGS (one string each: the
# build's compile and link flags), PKG_CONFIG, PKG_CONFIG_LIBDIR (the
# build's, may be empty), PROGRAM, PYTHON, LINK_GENERATOR, MACHINE, VERSION,
# SOVERSION.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH})

set(libdir ${SCRATCH}/${LIBDIR})
# Every library installed as a shared library carries its versioned file
# and SONAME link; olibc and orvahw always are.
foreach(lib olibc orvahw orvaha)
  if(EXISTS ${libdir}/lib${lib}.so OR NOT lib STREQUAL "orvaha")
    foreach(name lib${lib}.so lib${lib}.so.${SOVERSION} lib${lib}.so.${VERSION})
      if(NOT EXISTS ${libdir}/${name})
        message(FATAL_ERROR "${libdir}/${name} is not installed")
      endif()
    endforeach()
  endif()
  if(NOT EXISTS ${libdir}/pkgconfig/${lib}.pc)
    message(FATAL_ERROR "${libdir}/pkgconfig/${lib}.pc is not installed")
  endif()
endforeach()

# pkg-config finds the tree through its own directory only; the build's
# library directory (the 32-bit one) stays the default search path.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
if(PKG_CONFIG_LIBDIR)
  set(ENV{PKG_CONFIG_LIBDIR} ${PKG_CONFIG_LIBDIR})
endif()
run("pkg-config --variable=libdir olibc" ${PKG_CONFIG} --variable=libdir olibc)
string(STRIP "${out}" pc_libdir)
if(NOT pc_libdir STREQUAL libdir)
  message(FATAL_ERROR "olibc.pc names libdir ${pc_libdir}, not ${libdir}")
endif()
run("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs olibc orvahw orvaha)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
separate_arguments(cc_flags UNIX_COMMAND "${CFLAGS}")

set(prog ${SCRATCH}/install_tree)
run("cc" ${CC} ${cc_flags} -std=c11 -Wall -Wextra -Werror -o ${prog} ${PROGRAM} ${pc_flags}
    -Wl,-rpath,${pc_libdir})

run("the program" ${MACHINE} ${prog})
message(STATUS "${out}")

# Every declared function of every installed header links and loads.
set(link_src ${SCRATCH}/installed_link.cpp)
set(headers_src ${SCRATCH}/installed_headers.c)
run("the link program's generator" ${PYTHON} ${LINK_GENERATOR} ${link_src} ${headers_src} ${SCRATCH}/${INCLUDEDIR})
run("cc of every installed header" ${CC} ${cc_flags} -std=c11 -Wall -Wextra -Werror -c -o ${headers_src}.o
    ${headers_src} ${pc_flags})
separate_arguments(cxx_flags UNIX_COMMAND "${CXXFLAGS}")
set(link_prog ${SCRATCH}/installed_link)
run("c++" ${CXX} ${cxx_flags} -std=c++20 -Wall -Wextra -Werror -o ${link_prog} ${link_src} ${pc_flags}
    -Wl,-rpath,${pc_libdir})
run("the link program" ${MACHINE} ${link_prog})
message(STATUS "${out}")

# The installed updater runs from the tree with its libraries.
set(ENV{LD_LIBRARY_PATH} ${pc_libdir})
run("the installed updater" ${MACHINE} ${SCRATCH}/${SBINDIR}/updater -h)
if(NOT out MATCHES "\n -k: execute pre/post hook\n")
  message(FATAL_ERROR "the installed updater printed:\n${out}")
endif()
