# Read by ctest after a test binary's cases are listed: the cases that take
# longest (fault walks, whole update runs, the product's own pauses) get a
# cost, so that ctest -j starts them first even on a fresh tree, which has
# no timings of an earlier run yet. A name that is not a case of the binary
# being listed is passed over.
set(_qxm_long_cases
    Walk/FlashFault.EveryRequestOfTheFlashPath/0
    Walk/FlashFault.EveryRequestOfTheFlashPath/1
    Walk/FlashFault.EveryRequestOfTheFlashPath/2)
foreach(_kind InPlace Repartitioning)
  foreach(_n RANGE 3)
    list(APPEND _qxm_long_cases Walk/MsysFault.EveryRequestOfTheMsysOperations/${_kind}_${_n})
  endforeach()
endforeach()
# The shards of the walks: suite and name, shard count.
foreach(_walk BootFault.EveryFileCallOfThePath/BootDeviceNth:6
              BootFault.EveryFileCallOfThePath/BootDeviceFromNthOn:7
              BootFault.EveryFileCallOfThePath/BootDeviceRestoreAfterHandOver:4
              BootFault.EveryFileCallOfThePath/EmmcThenFlashNth:10
              BootFault.EveryFileCallOfThePath/EmmcThenFlashFromNthOn:10
              BootFault.EveryFileCallOfThePath/EmmcThenFlashRestoreAfterHandOver:6
              FlashWalk.EveryRequest/ImagesAndDirectory:27
              FlashWalk.EveryRequest/Onward:28
              FlashWalk.EveryRequest/Retry:50
              LookupWalk.EveryLookupFailsOnce/BootDevice:8
              LookupWalk.EveryLookupFailsOnce/EmmcThenFlash:8)
  string(REPLACE ":" ";" _walk ${_walk})
  list(GET _walk 0 _name)
  list(GET _walk 1 _shards)
  math(EXPR _last "${_shards} - 1")
  foreach(_n RANGE ${_last})
    list(APPEND _qxm_long_cases Walk/${_name}${_n}of${_shards})
  endforeach()
endforeach()
# A shard runs the real updater dozens of times; with more tests than cores
# running at once it may need far more than the default limit.
set_tests_properties(${_qxm_long_cases} PROPERTIES COST 1000 TIMEOUT 1200)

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
    FirmwareRun.SecondRunIsRefusedWhileTheFirstRuns
    FirmwareRun.KilledRunLeavesNoLock
    FlashMoved.EmptyPartitionMovesErased
    Reboot.NetworkInstallerSchedulesFromTheBiosClock
    UpdateRun.MtdDriverBufferFailure
    HandOver.DecompressorProgressAndSignal
    BootImage.VerifiedInstallIsRestored
    BootImage.BackupFailingPartWay
    LookupWalk.FailedLookupIsNeverAbsence
    BootMountPoint.WhatAUserPutsThereNeverStopsTheRun)
set_tests_properties(${_qxm_runs} PROPERTIES COST 300 TIMEOUT 600)

# The tests of the guest's real disks and flash run alone: a disk that other
# tests' mounts and device opens reach at the same time has been seen to
# stop answering them in the emulated guest.
set(_qxm_device_cases
    GuestMtd.GetInfoAnswersTheDriversGeometry
    GuestMtd.WriteReadAndEraseOneBlock
    GuestMtd.RefusedRequestsChangeNothing
    GuestDiskPort.PortTypeIndexAndPartitionOfRealDisks
    GuestDisk.EachDiskShowsTheHostsIdentityInSysfsAndToItsIdentifyCommand
    GuestDisk.AtaPassThroughToAScsiDiskIsAnIllegalRequest
    GuestSmart.IdentifyThroughIdeAndSatGivesTheHostsIdentity
    GuestSmart.SmartDataAndThresholdsThroughIdeAndSat
    GuestSmart.TheAtapiDriveAnswersIdentifyPacketAndHasNoSmart)
set_tests_properties(${_qxm_device_cases} PROPERTIES RUN_SERIAL TRUE)
