# Installs a finished build into a fresh prefix, then configures, builds and
# runs a separate project that finds it with find_package(coarsen).
# Expects BUILD_DIR, PREFIX, SOURCE_DIR, GENERATOR, CXX_COMPILER and, for
# instrumented builds, CXX_FLAGS. With PYTHON and PYTHON_DIR (the package's
# folder under the prefix) it also imports the installed Python module.

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run_step("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}/root")

foreach(installed bin/coarsen bin/coarsen-levels include/coarsen/coarsen.h
    share/man/man1/coarsen.1 share/man/man1/coarsen-levels.1)
  if(NOT EXISTS "${PREFIX}/root/${installed}")
    message(FATAL_ERROR "install did not create ${installed}")
  endif()
endforeach()

# The installed headers are the public face alone: none reaches into oneTBB
# or into a header that is not installed.
file(GLOB installed_headers "${PREFIX}/root/include/coarsen/*.h")
foreach(header ${installed_headers})
  file(STRINGS "${header}" includes REGEX "^#include")
  foreach(line ${includes})
    if(NOT line MATCHES "^#include <(coarsen/[A-Za-z]+\\.h|[a-z_]+)>$")
      message(FATAL_ERROR "${header} includes what is not public: ${line}")
    endif()
    if(line MATCHES "^#include <coarsen/([A-Za-z]+\\.h)>$")
      set(included "${CMAKE_MATCH_1}")
      if(NOT EXISTS "${PREFIX}/root/include/coarsen/${included}")
        message(FATAL_ERROR "${header} includes ${line}, which is not installed")
      endif()
    endif()
  endforeach()
endforeach()

run_step("configuring the consumer" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${PREFIX}/consumer"
  -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  "-DCMAKE_PREFIX_PATH=${PREFIX}/root")
run_step("building the consumer" "${CMAKE_COMMAND}" --build "${PREFIX}/consumer")
run_step("running the consumer" "${PREFIX}/consumer/consumer")

if(DEFINED PYTHON)
  set(site "${PREFIX}/root/${PYTHON_DIR}")
  foreach(installed __init__.py __main__.py _coarsen.pyi py.typed bin/coarsen bin/coarsen-levels)
    if(NOT EXISTS "${site}/coarsen/${installed}")
      message(FATAL_ERROR "install did not create ${PYTHON_DIR}/coarsen/${installed}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${site}" PYTHONDONTWRITEBYTECODE=1
      "${PYTHON}" -c "import coarsen; print(coarsen.__file__)"
    WORKING_DIRECTORY "${PREFIX}" RESULT_VARIABLE status OUTPUT_VARIABLE imported ERROR_VARIABLE imported)
  if(NOT status EQUAL 0 OR NOT imported MATCHES "^${site}/coarsen/__init__.py")
    message(FATAL_ERROR "the installed module does not import from ${site}:\n${imported}")
  endif()
  # python -m coarsen runs the tool installed beside the package.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${site}" PYTHONDONTWRITEBYTECODE=1
      "${PYTHON}" -m coarsen levels --version
    WORKING_DIRECTORY "${PREFIX}" RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE version)
  if(NOT status EQUAL 0 OR NOT version MATCHES "^coarsen-levels [0-9.]+\n$")
    message(FATAL_ERROR "python -m coarsen levels --version from the install gave:\n${version}")
  endif()
endif()
