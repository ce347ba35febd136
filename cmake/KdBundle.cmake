# The programs run from a self-contained folder in the build tree, laid out
# like the shipped one, so every path "under the application directory" holds:
#
#   bundle/                 programs and the shared libraries (application directory)
#   bundle/database/        data.db, Rotary.bin
#   bundle/resources/       icons, splash
#   bundle/config/          global.ini and friends
#   bundle/help/            help pages, revision history
#   bundle/translations/    .qm files
#   bundle/bin/             simulators and small command-line tools
set(KD_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle)
# The data as built, before any program run: the bundle's data folders start as
# copies of it, and tests copy it, never the bundle's.
set(KD_SHIPPED_DIR ${CMAKE_BINARY_DIR}/shipped)
set(KD_TOOLS_DIR ${KD_BUNDLE_DIR}/bin)
file(MAKE_DIRECTORY ${KD_BUNDLE_DIR} ${KD_TOOLS_DIR})
foreach(sub database resources config help translations)
  file(MAKE_DIRECTORY ${KD_BUNDLE_DIR}/${sub} ${KD_SHIPPED_DIR}/${sub})
endforeach()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${KD_BUNDLE_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${KD_BUNDLE_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# Libraries and programs in the bundle find each other next to themselves.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# A simulator or command-line tool: built into bundle/bin.
function(kd_tool target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KD_TOOLS_DIR})
endfunction()

# Copies a file into the bundle when it changes.
function(kd_bundle_file src dest_subdir)
  get_filename_component(name ${src} NAME)
  configure_file(${src} ${KD_BUNDLE_DIR}/${dest_subdir}/${name} COPYONLY)
endfunction()
