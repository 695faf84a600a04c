# The end-to-end run's waits (scripts/xscreen.sh, scripts/wait.sh) on a window that never answers:
# they end within their bounds, naming what they waited for. Needs Xvfb, xdotool, xclip, xmessage,
# xwd and netpbm (scripts/install-deps.sh --tests).
add_test(NAME e2e.unanswered
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/e2e_unanswered.sh ${CMAKE_CURRENT_BINARY_DIR}/e2e-unanswered)
set_tests_properties(e2e.unanswered PROPERTIES TIMEOUT 120)
timing_sensitive(e2e.unanswered)
# SIGTERM while a question box of the load is open, on the program itself and a demo made as
# scripts/run-demo.sh makes it: the program ends at once, the table as it was, no lock left.
# Needs Xvfb, xdotool, xclip, xwd, netpbm and isql-fb.
add_test(NAME e2e.stopbox
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/e2e_stop_box.sh $<TARGET_FILE:tabelas-irs>
                 ${CMAKE_CURRENT_BINARY_DIR}/e2e-stopbox)
set_tests_properties(e2e.stopbox PROPERTIES TIMEOUT 300)
timing_sensitive(e2e.stopbox)
