// The cluster-wide serial number: from the cluster configuration, else from
// the kernel's serial entries.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ha_conf.h"
#include "ha_internal.h"
#include "olibc_error.h"

#define SN_KERNEL "/proc/sys/kernel/orva_serial"
#define SN_CUSTOM_KERNEL "/proc/sys/kernel/orva_custom_serial"
#define SN_KERNEL_SIZE 36 // read at most this many bytes; 35 characters count

// The kernel's serial into text (terminated, one final newline cut): 0, or
// -1 when the entry cannot be opened or read.
static int KernelSerialRead(int which, char text[SN_KERNEL_SIZE])
{
	memset(text, 0, SN_KERNEL_SIZE);
	int fd = open(which ? SN_CUSTOM_KERNEL : SN_KERNEL, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	ssize_t n = read(fd, text, SN_KERNEL_SIZE);
	close(fd);
	if (n < 0)
		return -1;
	text[SN_KERNEL_SIZE - 1] = '\0';
	size_t len = strlen(text);
	if (len > 0 && text[len - 1] == '\n')
		text[len - 1] = '\0';
	return 0;
}

static int SerialGet(int which, char *buf, size_t len)
{
	if (buf == nullptr || len == 0) {
		HA_EINVAL();
		return -1;
	}
	int confLen = len > (size_t)HA_CONF_VALUE_SIZE ? HA_CONF_VALUE_SIZE : (int)len;
	// A configured serial that is present but empty is no serial either:
	// the kernel's entry stands in for it as for an absent one.
	if (HAConfGet(which ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN, 0, buf, confLen) >= 0 && buf[0] != '\0')
		return 0;
	HA_ERR("Failed to get HA serial number from conf.");
	char text[SN_KERNEL_SIZE];
	if (KernelSerialRead(which, text) != 0) {
		HA_ERR("Failed to get serial number");
		return -1;
	}
	if (strlen(text) < len) {
		snprintf(buf, len, "%s", text);
		return 0;
	}
	// The serial does not fit: an empty buffer is no serial number.
	memset(buf, 0, len);
	OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	HA_ERR("Serial number does not fit %zu bytes", len);
	return -1;
}

extern "C" int HAGetSn(int which, char *buf, size_t len)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = SerialGet(which, buf, len);
	haPriorityLeave(&save);
	return ret;
}
