# The unit suites that start a real peer: the communication-daemon simulators (velkcd-sim,
# velkocd-sim), mosquitto with the cloud responder, or the ECHONET Lite node. Their cases carry
# the label "peers" beside their folder's, so `ctest -LE peers` is the fast loop. Names are
# GoogleTest suite names (parameterised suites match with any instance prefix), so the list holds
# whether a folder builds one program per source or one for all.
set(VELK_PEER_SUITES
  # app
  LoggerManagerStopTest
  # commands
  DiagnosticPagesTest
  # echonet
  EtherPeerTest
  # outputcontrol
  GetScheduleTest GetScheduleErrorTest GetSchedulePathTest GetScheduleSlotTest
  OfsUploadMqttTest OutputControlLinkTest OutputControlRs485DeviceManagerTest
  OutputControlServerPeersTest
  # polling
  BroadcastCycleTest FpgaTest ChannelControlModeTest EchonetDiscoveryPeerTest DeviceFlowSimulatorTest BackwardFlowTest
  DevicePollSimulatorTest LinkExchangeTest LoggingManagerJobsTest LoggingManagerRunTest
  LoggingManagerTest RS485ChannelControllerTest RS485DeviceScanInfoTest
  # server
  CloudSyncTest DeviceXmlSyncWaitTest ErrorInfoNotificationTest ErrorInfoNotificationBadFileTest
  ErrorManagerMqttTest ErrorResendMqttTest ErrorResendClassifyTest HistoryUploadMqttTest
  ServerLinkMqttTest SummaryDataResendMqttTest SummaryDataResendDayFilesTest
  SummaryUploadMqttTest
  # settings
  SystemSettingEditorTest
  # velkcd-sim, velkocd-sim
  SimulatorTest SimulatorFaultTest SimulatorStartTest OcdSimulatorTest OcdSimulatorUsageTest)

# After gtest_discover_tests(target ...): the cases of the peer suites among `sources` get the
# label "peers" beside `label`. The labels are set when ctest reads the tests, from the names the
# discovery left in ${target}_TESTS (the script velk_write_peer_labels writes).
function(velk_peer_labels target label sources)
  set(found "")
  foreach(src ${sources})
    file(READ ${src} text)
    foreach(suite ${VELK_PEER_SUITES})
      if(text MATCHES "TEST(_F|_P)?\\(${suite},")
        list(APPEND found ${suite})
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    return()
  endif()
  list(REMOVE_DUPLICATES found)
  list(JOIN found "|" alternatives)
  string(CONCAT part
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  if(t MATCHES \"^([^/]*/)?(${alternatives})\\\\.\")\n"
    "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${label};peers\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(GLOBAL APPEND_STRING PROPERTY VELK_PEER_LABEL_SCRIPT "${part}")
endfunction()

# Once, after every velk_peer_labels: writes the script and has ctest read it after the
# discovered tests.
function(velk_write_peer_labels)
  get_property(script GLOBAL PROPERTY VELK_PEER_LABEL_SCRIPT)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/PeerLabels.cmake
       "# Written by tests/support/PeerSuites.cmake.\n${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_CURRENT_BINARY_DIR}/PeerLabels.cmake)
endfunction()

# The suites that talk to the independent ECHONET Lite peer find Node.js and the echonet-lite
# package (scripts/setup installs it into build/echonet-lite) through these definitions.
function(velk_echonet_peer target)
  find_program(VELK_NODE_PROGRAM node)
  set(node "${VELK_NODE_PROGRAM}")
  if(NOT VELK_NODE_PROGRAM)
    set(node "")
  endif()
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE
      VELK_NODE_PATH="${node}"
      VELK_ECHONET_LITE_DIR="${CMAKE_SOURCE_DIR}/build/echonet-lite")
  endif()
endfunction()
