# Read by ctest after the discovered tests. The cases that wait longest on the wall clock (the
# daemon's summary minutes, a peer's timeouts) start first: a tree without a timing record of
# ctest's own, as in a fresh clone, would otherwise start them last and then wait for them alone.
# Seconds as measured in the release tree; a name that no longer exists is ignored.
set_tests_properties(SummaryUploadTest.RefusedUploadIsRetriedOnceThenSentByALaterUpload
                     PROPERTIES COST 145)
set_tests_properties(SummaryUploadTest.RestartInsideAPeriodSummarisesItFromTheSnapshot
                     PROPERTIES COST 75)
set_tests_properties(SamplePollingTest.DaemonPollsTheSimulatedPlant PROPERTIES COST 32)
set_tests_properties(OutputControlLinkTest.KeptOpenConnectionFailsAfterThirtySeconds
                     PROPERTIES COST 31)
set_tests_properties(FluctuationSuppressionSystemTest.NodMaxStopsThePlantAndDeletingStateRestartsIt
                     PROPERTIES COST 20)
set_tests_properties(HistoryUploadMqttTest.ALateServerIsATimeOutAndItsAnswerMarksNothing
                     PROPERTIES COST 16)
set_tests_properties(SummaryUploadMqttTest.RefusalKeepsRowsUnsentResendsOnceAndALaterUploadSendsThem
                     PROPERTIES COST 12)
set_tests_properties(SummaryUploadMqttTest.DisabledLinkQueuesNothingAndEndsADueResend
                     PROPERTIES COST 11)
set_tests_properties(LinkExchangeTest.StalledDaemonGivesMinus4AfterTheReceiveTimeout
                     PROPERTIES COST 10)
