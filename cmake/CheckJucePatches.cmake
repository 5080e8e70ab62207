# Stops the configuration when the JUCE tree does not hold exactly the patches in
# scripts/patches/: scripts/setup.sh marks the tree with a hash of the patches it applied
# (scripts/juce-tree.sh), and the same hash is computed here from the patches as they are now.
# A patch that changed, came or went since the tree was made makes that tree stale.
#
# Included by the top-level CMakeLists.txt (with QUENZA_JUCE_DIR set), or run on its own:
#   cmake -DQUENZA_JUCE_DIR=<tree> [-DQUENZA_PATCHES_DIR=<folder>] -P cmake/CheckJucePatches.cmake

if(NOT DEFINED QUENZA_PATCHES_DIR)
    get_filename_component(QUENZA_PATCHES_DIR "${CMAKE_CURRENT_LIST_DIR}/../scripts/patches" ABSOLUTE)
endif()

# The patches in the version order of their names (a patch numbered 10 after one numbered 9), as
# scripts/juce-tree.sh applies and hashes them.
# In a build, a patch that comes or goes makes it configure again (and so check again).
if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB quenza_juce_patches LIST_DIRECTORIES false "${QUENZA_PATCHES_DIR}/*.patch")
else()
    file(GLOB quenza_juce_patches LIST_DIRECTORIES false CONFIGURE_DEPENDS "${QUENZA_PATCHES_DIR}/*.patch")
endif()
list(SORT quenza_juce_patches COMPARE NATURAL)

set(quenza_juce_patch_list "")
foreach(quenza_juce_patch IN LISTS quenza_juce_patches)
    file(SHA256 "${quenza_juce_patch}" quenza_juce_patch_sum)
    get_filename_component(quenza_juce_patch_name "${quenza_juce_patch}" NAME)
    string(APPEND quenza_juce_patch_list "${quenza_juce_patch_sum}  ${quenza_juce_patch_name}\n")
endforeach()
string(SHA256 quenza_juce_patches_expected "${quenza_juce_patch_list}")

set(quenza_juce_stamp "${QUENZA_JUCE_DIR}/.quenza-patches")
set(quenza_juce_patches_found "")
if(EXISTS "${quenza_juce_stamp}")
    file(STRINGS "${quenza_juce_stamp}" quenza_juce_patches_found LIMIT_COUNT 1)
endif()

if(NOT quenza_juce_patches_found STREQUAL quenza_juce_patches_expected)
    if(quenza_juce_patches_found STREQUAL "")
        set(quenza_juce_why "it carries no mark of the patches applied to it")
    else()
        set(quenza_juce_why "its patches differ from those now in ${QUENZA_PATCHES_DIR}")
    endif()
    message(FATAL_ERROR "The JUCE tree at ${QUENZA_JUCE_DIR} is stale: ${quenza_juce_why}. "
                        "Run scripts/setup.sh to unpack JUCE afresh and apply the current patches.")
endif()

# So does a patch edited later, or the tree's mark rewritten by scripts/setup.sh.
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quenza_juce_patches} "${quenza_juce_stamp}")
endif()
