# What the Windows build takes from Debian besides the cross compiler and
# MinGW's zlib, all outside the repository:
#  - standalone Asio: Debian's header-only libasio-dev, through a folder that
#    holds links to just its headers (the rest of /usr/include is Linux's);
#  - cpp-httplib: the full header from Debian's source package, which
#    scripts/install-deps unpacks (the -dev package holds only declarations
#    and a Linux library), split into a header and one translation unit that
#    is compiled once here;
#  - GoogleTest: Debian's sources in /usr/src/googletest (which define the
#    GTest::gtest and GTest::gtest_main targets).
set(VOXHALL_WINDOWS_DEPS ${CMAKE_SOURCE_DIR}/build-windows/deps CACHE PATH
    "Where scripts/install-deps unpacks the Debian source packages of the Windows build")

set(asio_shim ${CMAKE_BINARY_DIR}/asio-include)
file(MAKE_DIRECTORY ${asio_shim})
foreach(item asio.hpp asio)
  if(NOT EXISTS ${asio_shim}/${item})
    file(CREATE_LINK /usr/include/${item} ${asio_shim}/${item} SYMBOLIC)
  endif()
endforeach()
add_library(voxhall_asio INTERFACE)
target_include_directories(voxhall_asio SYSTEM INTERFACE ${asio_shim})

file(GLOB httplib_source_dirs ${VOXHALL_WINDOWS_DEPS}/cpp-httplib-*)
list(SORT httplib_source_dirs)
list(POP_BACK httplib_source_dirs httplib_source)
if(NOT httplib_source OR NOT EXISTS ${httplib_source}/split.py)
  message(FATAL_ERROR "cpp-httplib's source package is missing under ${VOXHALL_WINDOWS_DEPS}: "
                      "run scripts/install-deps")
endif()
set(httplib_split ${CMAKE_BINARY_DIR}/cpp-httplib)
if(NOT EXISTS ${httplib_split}/httplib.cc OR ${httplib_source}/httplib.h IS_NEWER_THAN ${httplib_split}/httplib.cc)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${httplib_source}/split.py -o ${httplib_split}
                  WORKING_DIRECTORY ${httplib_source} COMMAND_ERROR_IS_FATAL ANY)
endif()
add_library(voxhall_httplib_impl STATIC ${httplib_split}/httplib.cc)
target_include_directories(voxhall_httplib_impl SYSTEM PUBLIC ${httplib_split})
target_compile_definitions(voxhall_httplib_impl PUBLIC CPPHTTPLIB_ZLIB_SUPPORT _WIN32_WINNT=0x0A00)
target_compile_features(voxhall_httplib_impl PUBLIC cxx_std_20)
find_package(ZLIB REQUIRED)
target_link_libraries(voxhall_httplib_impl PUBLIC ZLIB::ZLIB ws2_32)

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
