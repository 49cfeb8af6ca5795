# vorn_gen_assets for a cross-built tree: a native sub-build under host-tools/, so that the
# Windows tree configures and builds on its own. Sets VORN_GEN_ASSETS (the program's path) and
# the target vorn_host_tools that builds it.
include(ExternalProject)
set(_vorn_host_dir "${CMAKE_BINARY_DIR}/host-tools")
set(VORN_GEN_ASSETS "${_vorn_host_dir}/vorn_gen_assets")
ExternalProject_Add(vorn_host_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/cmake/host_tools"
  BINARY_DIR "${_vorn_host_dir}"
  # The cross toolchain is this tree's alone: the sub-build finds the machine's compilers.
  # -O2 as the other trees: gcc 12 warns falsely of std::string copies at -O3.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
             "-DVORN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  INSTALL_COMMAND ""
  # Its sources are outside its folder: let its own build decide what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${VORN_GEN_ASSETS}")
