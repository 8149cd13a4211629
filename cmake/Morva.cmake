# Helpers shared by every subsystem folder.

set(MORVA_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QList> <QtCore/QHash>
  <QtCore/QMap> <QtCore/QVariant> <QtCore/QMutex> <QtCore/QThread> <QtCore/QSharedPointer>
  <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QTimer> <QtCore/QDebug>)

# morva_add_library(<name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# builds the listed sources into a static library morva_<name>. Every library shares one include
# root, src/, so includes name their folder: #include "core/cjob.h".
function(morva_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "morva_add_library(${name}): SOURCES is required")
  endif()
  add_library(morva_${name} STATIC ${ARG_SOURCES})
  target_include_directories(morva_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(morva_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_precompile_headers(morva_${name} PRIVATE ${MORVA_PCH_HEADERS})
endfunction()

# morva_add_test(<name> [SOURCES <files...>] LIBS <targets...> [LABELS unit|integration|gui|slow]
#                [TIMEOUT s] [GL] [SANITIZE thread|address ...] [DEPENDS <targets...>])
# One Qt Test executable, run headless by CTest. GL tests run under Xvfb. In a sanitizer build
# (MORVA_SANITIZE) only the tests that name that sanitizer are added, and the target
# morva_sanitize_tests builds just those.
function(morva_add_test name)
  cmake_parse_arguments(ARG "GL" "TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE;DEPENDS" ${ARGN})
  if(MORVA_SANITIZE AND NOT MORVA_SANITIZE IN_LIST ARG_SANITIZE)
    return()
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cpp)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    if("slow" IN_LIST ARG_LABELS)
      set(ARG_TIMEOUT 600)
    elseif("integration" IN_LIST ARG_LABELS OR "gui" IN_LIST ARG_LABELS)
      set(ARG_TIMEOUT 180)
    else()
      set(ARG_TIMEOUT 60)
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(MORVA_SANITIZE)
    add_dependencies(morva_sanitize_tests ${name})
    list(APPEND ARG_LABELS sanitize)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} morva_testsupport Qt6::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_GL)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}>)
    set(_env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(_env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${_env};MORVA_BIN_DIR=${MORVA_BIN_DIR};MORVA_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

if(NOT TARGET morva_sanitize_tests)
  add_custom_target(morva_sanitize_tests)
endif()

# morva_ship_folder(<target> <folder>) copies every file of resources/<folder> to <folder> beside
# the executable (build/bin), as an install has it; the custom target <target> (part of ALL)
# copies a file again only when its source changed.
function(morva_ship_folder target folder)
  file(GLOB _sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/resources/${folder}/*)
  set(_outputs)
  foreach(src ${_sources})
    get_filename_component(_name ${src} NAME)
    set(_out ${MORVA_BIN_DIR}/${folder}/${_name})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MORVA_BIN_DIR}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${_out}
      DEPENDS ${src} VERBATIM)
    list(APPEND _outputs ${_out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_outputs})
endfunction()
