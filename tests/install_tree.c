/* A C program built against an installed tree through pkg-config only: a
 * few real calls into the core and hardware libraries give their documented
 * answers (that every installed header compiles as C and every function
 * they declare links is checked by tests/installed_link.py's programs). It writes
 * only below /tmp (the disposable machine's). Exit status 0 when every
 * answer is right; each wrong one is printed. */
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "olibc.h"
#include "olibc_banner.h"
#include "olibc_cksum.h"
#include "olibc_conf.h"
#include "olibc_cred.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_fs.h"
#include "olibc_lock.h"
#include "olibc_proc.h"
#include "olibc_proc_util.h"
#include "olibc_service.h"
#include "olibc_string.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"
#include "olibc_unicode.h"
#include "olibc_volume.h"
#include "orva_boot.h"
#include "orva_disk.h"
#include "orva_external.h"
#include "orvaha.h"

/* The libraries use 64-bit file offsets; the pkg-config flags must give the
 * caller the same. */
_Static_assert(sizeof(off_t) == 8, "off_t must be 64-bit, as in the libraries");

static int failures;

static void Expect(int ok, const char *what)
{
	if (!ok) {
		printf("wrong: %s\n", what);
		failures++;
	}
}

int main(void)
{
	static const char path[] = "/tmp/install_tree.conf";
	FILE *fp = fopen(path, "w");
	if (fp == NULL || fputs("# comment\nname=\"value one\"\nother=2\n", fp) < 0 || fclose(fp) != 0) {
		perror(path);
		return 1;
	}

	char value[32] = "";
	/* The value's length plus one, and the value without its quotes. */
	Expect(OLIBCFileGetKeyValue(path, "name", value, sizeof(value), 0) == 10, "the value's length");
	Expect(strcmp(value, "value one") == 0, "the value");
	Expect(OLIBCFileGetKeyValue(path, "other", value, sizeof(value), 0) == 2, "the other value");
	Expect(strcmp(value, "2") == 0, "the other value's text");

	/* A key without a value answers 0 and records it in the error state. */
	OLIBCErrSet(0, NULL, 0);
	Expect(OLIBCFileGetKeyValue(path, "missing", value, sizeof(value), 0) == 0, "a missing key");
	Expect(OLIBCErrGet() == ORVAERR_KEY_NOT_FOUND, "the error of a missing key");

	/* The checksum check reports by its result only. */
	Expect(ORVACksumCheckDir("") == ORVAERR_CKSUM_ARG, "the checksum check of an empty name");

	/* The hardware library: the system device of a machine without RAID. */
	char dev[32] = "";
	Expect(ORVADiskSysDevicePathGet(dev, sizeof(dev)) == 0, "the system device path");
	Expect(strcmp(dev, "/dev/sda1") == 0, "the system device");
	Expect(ORVADiskSysDevicePathGet(NULL, 0) == -1, "the system device path without a buffer");

	unlink(path);
	printf("%d wrong answers\n", failures);
	return failures == 0 ? 0 : 1;
}
