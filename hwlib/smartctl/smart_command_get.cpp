// The command interface for a disk, chosen by its protocol, its container
// and the driver of its SCSI host.
#include <stdint.h>

#include "orva_disk.h"
#include "orva_smart.h"
#include "smart_internal.h"

extern "C" SMART_COMMAND_INTERFACE ORVASmartCommandInterfaceGet(const char *szDevPath)
{
	int protocol = ORVADiskScsiProtocolGet(szDevPath);
	int32_t container = 0;
	if (ORVADiskContainerGet(szDevPath, &container) != 0) {
		DISKLOG("Failed to get container of %s, return ata_command_interface instead",
		        szDevPath != nullptr ? szDevPath : "(null)");
		return ata_command_interface;
	}
	if (protocol == DISK_PROTOCOL_SATA)
		return sat_command_interface;
	if (container == DISK_CONTAINER_USB)
		return sat_command_interface;
	if (protocol == DISK_PROTOCOL_SAS)
		return sas_command_interface;
	if (ORVADiskIsMvSocDriver(szDevPath) == 1)
		return marvell_command_interface;
	if (ORVADiskIsMv1475Driver(szDevPath) == 1)
		return sat_command_interface;
	return ata_command_interface;
}
