# Read by ctest after a test binary's cases are listed: the cases that take
# longest (fault walks, whole update runs, the product's own pauses) get a
# cost, so that ctest -j starts them first even on a fresh tree, which has
# no timings of an earlier run yet. A name that is not a case of the binary
# being listed is passed over.
set(_qxm_long_cases
    Walk/FlashFault.EveryRequestOfTheFlashPath/0
    Walk/FlashFault.EveryRequestOfTheFlashPath/1
    Walk/FlashFault.EveryRequestOfTheFlashPath/2
    Walk/MsysFault.EveryRequestOfTheMsysOperations/0
    Walk/MsysFault.EveryRequestOfTheMsysOperations/1
    Walk/MsysFault.EveryRequestOfTheMsysOperations/2
    Walk/MsysFault.EveryRequestOfTheMsysOperations/3)
foreach(_n RANGE 5)
  list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/BootDeviceNth${_n}of6)
endforeach()
foreach(_n RANGE 6)
  list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/BootDeviceFromNthOn${_n}of7)
endforeach()
foreach(_n RANGE 2)
  list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/BootDeviceRestoreAfterHandOver${_n}of3)
endforeach()
foreach(_n RANGE 9)
  list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/EmmcThenFlashNth${_n}of10)
endforeach()
foreach(_n RANGE 3)
  list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/EmmcThenFlashRestoreAfterHandOver${_n}of4)
endforeach()
set_tests_properties(${_qxm_long_cases} PROPERTIES COST 1000)

set(_qxm_runs
    FlashRun.FailuresAreRolledBack
    FlashRun.BootLoaderGate
    FlashRun.RefusedPlanTouchesNothing
    FlashRun.MovedPartitionIsWrittenFromItsDump
    FlashRun.GroupUpdateNeverWritesAnEarlierRunsDump
    FlashRun.UpdateMovesTheRamdisk
    MsysRun.RefusalsLeaveTheFlashUntouched
    MsysRun.FailedWriteIsRolledBack
    MsysRun.RollbackTriesEveryPartition
    MsysRun.TableOfFewerThanEightRecordsIsRefused
    MsysRun.RollbackWithoutTheOldTableFailsAndKeepsTheDumps
    FirmwareRun.EmmcThenFlash
    FirmwareRun.FlashLayout
    FirmwareRun.BootDeviceVerifiedOnSecondAttempt
    FirmwareRun.BootDeviceInstallAndMountFailures
    FlashMoved.EmptyPartitionMovesErased
    Reboot.NetworkInstallerSchedulesFromTheBiosClock
    UpdateRun.MtdDriverBufferFailure
    HandOver.DecompressorProgressAndSignal
    BootImage.VerifiedInstallIsRestored
    BootImage.BackupFailingPartWay)
set_tests_properties(${_qxm_runs} PROPERTIES COST 300)
