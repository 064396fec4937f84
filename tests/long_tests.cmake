# Run by ctest after each test program's discovered tests are defined (velkor_add_test): gives
# the tests known to take long a COST, so that ctest starts them first. ctest orders by cost,
# highest first; a clean clone has no cost data of an earlier run, and in the order of
# definition the longest test could start last and leave the other core idle at the end.
# Patterns name whole suites, so that new cases of a long suite start early too. Costs are
# about their seconds under the thread sanitizer, the slowest stage; only their order matters.
#
# It also weighs them. Most tests keep a core busy; a few spend their time waiting on a
# real-time dock (signal points, slow faults) and barely use one. ./test.sh runs ctest with
# twice as many slots as cores, each busy test takes two slots (PROCESSORS 2) and a waiting one
# takes one, so the waiting tests run beside the busy ones instead of in their place. Under the
# thread sanitizer the waiting tests are busy too, and weigh two like the rest.
# Set before including: velkor_discovered (the program's test names), velkor_labels (the
# program's labels, given here because a list-valued property does not survive discovery),
# velkor_busy_weight (the slots of a busy test), velkor_waiting_weight (of a waiting one).
set(velkor_long_tests
  200 "^UpdateCommand\\.EveryAutomaticResetReachesTheDock$"
  30 "^Bridges/DamagedRegion0\\."
  25 "^Points/SignalAtPoint\\."
  20 "FaultMatrix\\.EveryPointRecovers/"
  20 "FaultSequences\\.EveryPairRecovers/"
  20 "^SignalDuringUpdate\\."
  15 "^FlashCommands\\."
  15 "^DockInUse\\."
  10 "^Signals/SignalDuringRead\\."
  5 "^DockCommands\\."
  5 "^Docks\\."
  5 "^Watch\\."
  5 "^UpdateCommand\\.")
set(velkor_waiting_tests
  "^Points/SignalAtPoint\\."
  "^SignalDuringUpdate\\."
  "^Signals/SignalDuringRead\\."
  "^FlashCommands\\."
  "^DockCommands\\."
  "^DockInUse\\.")
foreach(velkor_test IN LISTS velkor_discovered)
  set(velkor_weight ${velkor_busy_weight})
  foreach(velkor_pattern IN LISTS velkor_waiting_tests)
    if(velkor_test MATCHES "${velkor_pattern}")
      set(velkor_weight ${velkor_waiting_weight})
      break()
    endif()
  endforeach()
  set_tests_properties("${velkor_test}" PROPERTIES PROCESSORS ${velkor_weight})
  if(velkor_labels)
    set_tests_properties("${velkor_test}" PROPERTIES LABELS "${velkor_labels}")
  endif()
  set(velkor_rest ${velkor_long_tests})
  while(velkor_rest)
    list(POP_FRONT velkor_rest velkor_cost velkor_pattern)
    if(velkor_test MATCHES "${velkor_pattern}")
      set_tests_properties("${velkor_test}" PROPERTIES COST ${velkor_cost})
      break()
    endif()
  endwhile()
endforeach()
