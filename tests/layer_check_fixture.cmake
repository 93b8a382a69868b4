# Runs the layer check over tests/fixtures/layers, a small tree of every kind
# of include the rule allows and forbids, and expects it to fail with
# exactly these findings: no more (an allowed include flagged), no fewer (a
# wrong one let through), each naming the file, the line and the rule.
#
#   cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<fixtures/layers> -P layer_check_fixture.cmake

set(expected
  "app/demo.cpp:3: app includes simapp/pty_bridge.h, but app may include only core, link, flash, wizard, gui, sim, app"
  "core/reaches_up.h:11: core includes wizard/screen.h, but core may include only core"
  "extra/profile.h: extra/ is not a known layer (give it its line in check_layers.cmake)"
  "gui/below.cpp:9: gui includes app/console.h, but gui may include only core, link, flash, wizard, gui"
  "link/knows_flash.cpp:3: link includes flash/boot_frames.h, but link may include only core, link"
  "sim/controller.cpp:3: sim includes wizard/screen.h, but sim may include only core, link, flash, sim"
  "simapp/main.cpp:3: simapp includes app/console.h, but simapp may include only core, link, flash, sim, simapp"
  "wizard/climbs.cpp:3: wizard includes ../gui/main_window.h, but wizard may include only core, link, flash, wizard")

get_filename_component(root "${FIXTURE}" ABSOLUTE)
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${root} -P "${CHECK}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(all "${out}${err}")

if(result EQUAL 0)
  message(FATAL_ERROR "The check passed a tree with wrong includes:\n${all}")
endif()

# The findings are the lines that start with the fixture's folder.
string(REPLACE ";" ":" all "${all}")
string(REPLACE "\n" ";" lines "${all}")
set(found "")
foreach(line IN LISTS lines)
  string(FIND "${line}" "${root}/" at)
  if(at EQUAL 0)
    string(LENGTH "${root}/" skip)
    string(SUBSTRING "${line}" ${skip} -1 finding)
    list(APPEND found "${finding}")
  endif()
endforeach()

set(missing ${expected})
list(REMOVE_ITEM missing ${found})
set(extra ${found})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  list(JOIN missing "\n  " missing_text)
  list(JOIN extra "\n  " extra_text)
  message(FATAL_ERROR "Layer check findings differ.\nExpected but not reported:\n  ${missing_text}\n"
                      "Reported but not expected:\n  ${extra_text}\nWhole output:\n${all}")
endif()
message("The layer check reports each wrong include of the fixture and nothing else")
