# Included by ctest after the discovered test lists (see cmake/tests.cmake).
#
# ctest starts the tests it expects to take longest first, going by the run times it recorded
# in earlier runs of the same build folder. A fresh build has none, and a long test that happens
# to start last then runs alone at the end of the suite. These are the slow ones, with their run
# time in seconds on two cores (the slower of the normal and the sanitizer build); the web view
# tests take turns on one lock, so their chain starts first. A name that no longer exists is
# ignored; ctest's own records take over from the second run.
set(halvex_slow_tests
  ThermalWholeProgram.NullUntilTheFirstBuildThenTheStateFollowingTheTemperature 35
  OpenRgbDescription.RandomAndDamagedDescriptionsNeverCrash 21
  SettingsFile.EverySaveThatIsAcceptedLoadsBackTheSameValue 17
  ModuleInstallWholeProgram.ProgramKilledDuringAnInstallStartsWithTheOldOrTheNewModule 16
  BrowserHostLoad.HugeBodiesThatAreNotTakenAreRefusedUnreadAndMemoryStaysFlat 14
  OpenRgbDeadServerWholeProgram.NothingWaitsBehindLightingAndALightingReplyWaitsOneScheduleAtMost 13
  OpenRgbWholeProgram.ACommandWaitingOnADeadServerLeavesTheTelemetryFlowingAndALaterCommandAnswered 10
  WindowHostTest.MainWindowIsCreatedHiddenRevealedAndKeepsItsSizeRules 9
  StartupProcess.MisbehavingSidecarsNeverBlockStartUpOrStop 8
  SettingsFile.KillDuringSaveLoopLeavesAParsableFile 7
  OpenRgbScanLimits.TheDeclaredCountIsCappedAndWhatWasReadIsKept 7
  OpenRgbClient.NoServerFailsAfterTheRealRetryTime 7
  NoOrphans.StopOrKillDuringASlowServiceManagerRunLeavesNothingOfOursBehind 7
  HttpsDownload.StalledServerIsLeft 7
  WindowHostTest.ThePageStandsStillWhenPaintedInSoftwareOrTheDesktopHasNoAnimations 6
  StartupProcess.StopSignalsEndTheSidecarOnceAndThenTheProgram 6
  ModuleInstallAllOrNothing.InstallKilledAtRandomPointsLeavesTheOldOrTheNewModule 6
  ModuleInstallAllOrNothing.FailedDownloadsLeaveNoFileAndLogTheirCause 6
  LightingWholeProgram.SavesUnderLoadAlwaysParseAndEndWithTheLastState 6
  CheckAppUpdate.ASlowServerTimesOutAfterFourSecondsAndItsAnswerIsNotUsed 6
  OpenRgbServerRestartWholeProgram.AServerThatCannotBindIsReapedAndStartedAgainOnceThePortIsFree 5
  OpenRgbEnumeration.DescriptionSizeLimits 5
  ModuleInstallWholeProgram.LocalPackageIsInstalledWithTheEventsOnTheStream 4
  FakeOpenRgbProgram.EndsAsOpenRgb09DoesOnAServerHostItCannotTakeOrAPortItCannotBind 4
  BrowserHostLoad.CallsWithTheTokenAreAnsweredUnderSlowPeersAndManyEventStreams 4
)
foreach(name IN ITEMS MainWindowIsCreatedHiddenRevealedAndKeepsItsSizeRules ThePageIsHiddenWhileTheWindowCannotBeSeen
        FeedReadingsWaitForAHiddenPageAndArriveCompleteAndInOrder BridgeCallsReachTheDispatcherOnTheGtkThread
        EventsFromAnyThreadReachEveryListenerEvenWhenOneThrows BadBridgeInputIsAnsweredOrDroppedAndNeverDispatched
        NavigationAwayAndNewWindowsAreRefused LocalStorageIsKeptBetweenRuns
        ThePageStandsStillWhenPaintedInSoftwareOrTheDesktopHasNoAnimations)
  list(APPEND halvex_slow_tests WindowHostTest.${name} 60)
endforeach()

list(LENGTH halvex_slow_tests halvex_slow_count)
math(EXPR halvex_slow_last "${halvex_slow_count} - 1")
foreach(i RANGE 0 ${halvex_slow_last} 2)
  math(EXPR j "${i} + 1")
  list(GET halvex_slow_tests ${i} halvex_slow_name)
  list(GET halvex_slow_tests ${j} halvex_slow_cost)
  set_tests_properties(${halvex_slow_name} PROPERTIES COST ${halvex_slow_cost})
endforeach()
