# Included by ctest after the discovered test lists (see cmake/tests.cmake).
#
# ctest starts the tests it expects to take longest first, going by the run times it recorded
# in earlier runs of the same build folder. A fresh build has none, and a long test that happens
# to start last then runs alone at the end of the suite. These are the slow ones, with their run
# time in seconds in the slower of the normal and the sanitizer build, on a busy machine; the
# web view tests take turns on two locks, so their chains start first. A name that no longer
# exists is ignored; ctest's own records take over from the second run.
set(halvex_slow_tests
  OpenRgbDescription.RandomAndDamagedDescriptionsNeverCrash 140
  Peers/OpenRgbNoServerWholeProgram.IsLookedForOnTheGrowingPausesAndNeverConnected/AcceptsAndCloses 56
  Peers/OpenRgbNoServerWholeProgram.IsLookedForOnTheGrowingPausesAndNeverConnected/AcceptsAndResets 56
  Peers/OpenRgbNoServerWholeProgram.IsLookedForOnTheGrowingPausesAndNeverConnected/AnswersHttp 56
  OpenRgbGentleClientWholeProgram.IdleBesideAResizableZoneTheReReadsMakeNoConnectionsAndNoneIsReset 46
  SettingsFile.EverySaveThatIsAcceptedLoadsBackTheSameValue 75
  BrowserHostLoad.HugeBodiesThatAreNotTakenAreRefusedUnreadAndMemoryStaysFlat 5
  OpenRgbDeadServerWholeProgram.NothingWaitsBehindLightingAndALightingReplyWaitsOneScheduleAtMost 13
  OpenRgbWholeProgram.ACommandWaitingOnADeadServerLeavesTheTelemetryFlowingAndALaterCommandAnswered 10
  StartupProcess.MisbehavingSidecarsNeverBlockStartUpOrStop 8
  SettingsFile.KillDuringSaveLoopLeavesAParsableFile 7
  OpenRgbScanLimits.TheDeclaredCountIsCappedAndWhatWasReadIsKept 7
  HttpsDownload.StalledServerIsLeft 7
  ModuleInstallAllOrNothing.FailedDownloadsLeaveNoFileAndLogTheirCause 6
  LightingWholeProgram.SavesUnderLoadAlwaysParseAndEndWithTheLastState 6
  CheckAppUpdate.ASlowServerTimesOutAfterFourSecondsAndItsAnswerIsNotUsed 6
  OpenRgbServerRestartWholeProgram.AServerThatCannotBindIsReapedAndStartedAgainOnceThePortIsFree 5
  OpenRgbEnumeration.DescriptionSizeLimits 5
  ModuleInstallWholeProgram.LocalPackageIsInstalledWithTheEventsOnTheStream 4
  FakeOpenRgbProgram.EndsAsOpenRgb09DoesOnAServerHostItCannotTakeOrAPortItCannotBind 4
  BrowserHostLoad.CallsWithTheTokenAreAnsweredUnderSlowPeersAndManyEventStreams 4
)
# The slow ones of the race check's build (scripts/check-races.sh), where they take 40 to 95 s on
# a busy machine. Their hints keep them below the web view tests', whose two chains of turns are
# the longest path of that run, and in the order of their run times there.
list(APPEND halvex_slow_tests
  ModuleInstallWholeProgram.ProgramKilledDuringAnInstallStartsWithTheOldOrTheNewModule 57
  StartupProcess.StopSignalsEndTheSidecarOnceAndThenTheProgram 56
  FetchSidecarHttpSnapshot.TheWalkItselfNeedsNoStackForDepth 56
  OpenRgbHostileWholeProgram.HugeLedCountsKeepMemoryAndTelemetrySmallAndTheTelemetryFlowing 56
  NoOrphans.StopOrKillDuringASlowServiceManagerRunLeavesNothingOfOursBehind 55
  ModuleInstallWholeProgram.PackageRefusedAtItsLastEntryLeavesTheOldModuleByteForByte 54
  ModuleInstallWholeProgram.AReinstallStartsTheModulesServerAgainBeforeItSaysActivated 54
  ModuleInstallAllOrNothing.InstallKilledAtRandomPointsLeavesTheOldOrTheNewModule 54
  LightingWholeProgram.ARestartRestoresTheSetup 53
  ArgbConfigRoundTrip.WriteReadWriteGivesTheSameText 52
  OpenRgbFollowWholeProgram.AProgramRestartedAtOnceFindsTheServersPortFree 52
  OpenRgbHostileWholeProgram.ATrickledHandshakeEndsAndTheLightingCommandsAnswer 51
  ModuleInstallAllOrNothing.RefusedPackageLeavesTheOldModuleByteForByte 51
  StartupProcess.TheProgramRunsWithTheWebEngineOnTheSystemHeapUnlessTheUserChose 50
  ExtractModuleZip.DecompressionBombIsRefusedNotWritten 49
  EffectEngineWholeProgram.RainbowWaveStreamsFramesUntilTheStopSequence 48
  EffectEngineWholeProgram.WithoutTheModuleNoEngineRuns 47
  RaceCheck.SelfTest 46
)
# The web view tests take turns on two locks, two web views at a time and never more; the two
# chains are about equally long, and the longest test starts first. A new test of the web view
# must be listed here, to get a lock.
set(halvex_window_lock_1 ThePageStandsStillWhenPaintedInSoftwareOrTheDesktopHasNoAnimations
  EventsFromAnyThreadReachEveryListenerEvenWhenOneThrows ThePageIsHiddenWhileTheWindowCannotBeSeen
  FeedReadingsWaitForAHiddenPageAndArriveCompleteAndInOrder
  WithoutATrayACloseMinimisesAndASecondStartBringsTheWindowForward)
set(halvex_window_lock_2 MainWindowIsCreatedHiddenRevealedAndKeepsItsSizeRules NavigationAwayAndNewWindowsAreRefused
  LocalStorageIsKeptBetweenRuns BadBridgeInputIsAnsweredOrDroppedAndNeverDispatched
  BridgeCallsReachTheDispatcherOnTheGtkThread)
foreach(lock 1 2)
  foreach(name IN LISTS halvex_window_lock_${lock})
    list(APPEND halvex_slow_tests WindowHostTest.${name} 60)
    set_tests_properties(WindowHostTest.${name} PROPERTIES RESOURCE_LOCK web_view_window_${lock})
  endforeach()
endforeach()
list(APPEND halvex_slow_tests WindowHostTest.ThePageStandsStillWhenPaintedInSoftwareOrTheDesktopHasNoAnimations 70)

list(LENGTH halvex_slow_tests halvex_slow_count)
math(EXPR halvex_slow_last "${halvex_slow_count} - 1")
foreach(i RANGE 0 ${halvex_slow_last} 2)
  math(EXPR j "${i} + 1")
  list(GET halvex_slow_tests ${i} halvex_slow_name)
  list(GET halvex_slow_tests ${j} halvex_slow_cost)
  set_tests_properties(${halvex_slow_name} PROPERTIES COST ${halvex_slow_cost})
endforeach()
