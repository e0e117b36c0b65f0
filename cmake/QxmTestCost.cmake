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
# The shards of the boot-path walk: name, shard count.
foreach(_walk BootDeviceNth:6 BootDeviceFromNthOn:7 BootDeviceRestoreAfterHandOver:3 EmmcThenFlashNth:10
              EmmcThenFlashRestoreAfterHandOver:4)
  string(REPLACE ":" ";" _walk ${_walk})
  list(GET _walk 0 _name)
  list(GET _walk 1 _shards)
  math(EXPR _last "${_shards} - 1")
  foreach(_n RANGE ${_last})
    list(APPEND _qxm_long_cases Walk/BootFault.EveryFileCallOfThePath/${_name}${_n}of${_shards})
  endforeach()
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
