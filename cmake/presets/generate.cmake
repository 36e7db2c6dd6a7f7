# Makes CMakePresets.json from cmake/presets/builds.json, where the builds
# are written. CMake's presets have no loops, and a workflow must name each
# of its steps, so the presets that only repeat a build's name are derived
# here: for each configure preset that is not hidden, a build preset of the
# same name; and for each that has a test preset of its own in builds.json,
# or names in "vendor": {"corvexan": {"tests": "..."}} the test preset its
# own inherits, that test preset and a workflow of configure, build and
# test. Adding a platform is then its one configure preset.
#
#   cmake -P cmake/presets/generate.cmake              writes CMakePresets.json
#   cmake -DCHECK=ON -P cmake/presets/generate.cmake   fails if it is out of date
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(builds_file cmake/presets/builds.json)
file(READ "${root}/${builds_file}" builds)

# Names of the test presets builds.json writes itself.
set(own_tests "")
string(JSON count LENGTH "${builds}" testPresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${builds}" testPresets ${i} name)
  list(APPEND own_tests ${name})
endforeach()

set(build_presets "")
set(test_presets "")
set(workflows "")
string(JSON count LENGTH "${builds}" configurePresets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${builds}" configurePresets ${i} name)
  string(JSON hidden ERROR_VARIABLE absent GET "${builds}" configurePresets ${i} hidden)
  if(hidden STREQUAL "ON")
    continue()
  endif()
  list(APPEND build_presets "    {\"name\": \"${name}\", \"configurePreset\": \"${name}\"}")
  string(JSON tests ERROR_VARIABLE absent GET "${builds}" configurePresets ${i} vendor corvexan tests)
  if(absent AND NOT name IN_LIST own_tests)
    continue()
  endif()
  if(NOT absent)
    if(name IN_LIST own_tests)
      message(FATAL_ERROR "${builds_file}: ${name} has a test preset of its own and names one to inherit")
    endif()
    list(APPEND test_presets
         "    {\"name\": \"${name}\", \"configurePreset\": \"${name}\", \"inherits\": \"${tests}\"}")
  endif()
  list(APPEND workflows "    {\"name\": \"${name}\", \"steps\": [
      {\"type\": \"configure\", \"name\": \"${name}\"},
      {\"type\": \"build\", \"name\": \"${name}\"},
      {\"type\": \"test\", \"name\": \"${name}\"}]}")
endforeach()

list(JOIN build_presets ",\n" build_presets)
list(JOIN test_presets ",\n" test_presets)
list(JOIN workflows ",\n" workflows)
set(presets "{
  \"version\": 6,
  \"cmakeMinimumRequired\": {\"major\": 3, \"minor\": 25, \"patch\": 0},
  \"vendor\": {\"corvexan\": {\"about\": \"Made from ${builds_file} by cmake -P cmake/presets/generate.cmake: edit that file, then run this.\"}},
  \"include\": [\"${builds_file}\"],
  \"buildPresets\": [
${build_presets}
  ],
  \"testPresets\": [
${test_presets}
  ],
  \"workflowPresets\": [
${workflows}
  ]
}
")

set(target "${root}/CMakePresets.json")
if(CHECK)
  file(READ "${target}" current)
  if(NOT current STREQUAL presets)
    message(FATAL_ERROR "CMakePresets.json is not what ${builds_file} makes: "
                        "run cmake -P cmake/presets/generate.cmake")
  endif()
else()
  file(WRITE "${target}" "${presets}")
endif()
