// The disk model's injected faults: lines "<match> <action>" of the fault
// file, the first line that matches a request deciding its failure.
#include <stdlib.h>
#include <string.h>

#include "disk_model.h"
#include "platform_disk.h"

#define FAULT_FILE_MAX 8192
#define FAULT_TOKENS 16

void DiskRequestIdInit(DISK_REQUEST_ID *id, const char *transport)
{
	id->transport = transport;
	// -1 is outside the 0 to 0xFF range a fault line's code can name, so a field the request never
	// sets can never match.
	id->scsiOp = id->scsiPage = -1;
	id->ataCmd = id->ataFeature = -1;
}

// A whole unsigned number in base, at most max: true with *value.
static bool ParseNumber(const char *text, int base, unsigned long max, unsigned long *value)
{
	char *end;
	// strtoul would accept a leading minus and negate the value, so a minus is refused here, as is
	// an empty string.
	if (*text == '\0' || *text == '-')
		return false;
	unsigned long v = strtoul(text, &end, base);
	if (*end != '\0' || v > max)
		return false;
	*value = v;
	return true;
}

static bool IsAction(const char *word)
{
	return strcmp(word, "errno") == 0 || strcmp(word, "check") == 0 || strcmp(word, "host") == 0 ||
	       strcmp(word, "driver") == 0 || strcmp(word, "short") == 0;
}

// The match part: tokens [0, *next) against the request.
static bool Matches(char **tok, int n, int *next, const DISK_REQUEST_ID *id)
{
	const char *kind = tok[0];
	// Any first word other than scsi or ata matches by transport alone; for example, "sg_io errno
	// 5" fails every SG_IO request.
	bool scsi = strcmp(kind, "scsi") == 0, ata = strcmp(kind, "ata") == 0;
	if (!scsi && !ata) {
		*next = 1;
		return strcmp(kind, id->transport) == 0;
	}
	unsigned long code, sub;
	if (n < 2 || !ParseNumber(tok[1], 16, 0xFF, &code))
		return false;
	*next = 2;
	// An optional second hex byte narrows the match unless that token is already an action word:
	// "scsi 12 80 errno 5" matches only INQUIRY page 0x80, while "scsi 12 errno 5" matches every
	// INQUIRY.
	bool hasSub = n > 2 && !IsAction(tok[2]);
	if (hasSub) {
		if (!ParseNumber(tok[2], 16, 0xFF, &sub))
			return false;
		*next = 3;
	}
	int have = scsi ? id->scsiOp : id->ataCmd;
	int haveSub = scsi ? id->scsiPage : id->ataFeature;
	return have == (int)code && (!hasSub || haveSub == (int)sub);
}

// "key=value" fields of a CHECK CONDITION (hexadecimal).
static bool ParseCheckField(const char *field, DISK_FAULT *fault)
{
	const char *eq = strchr(field, '=');
	unsigned long v;
	if (eq == nullptr || !ParseNumber(eq + 1, 16, 0xFF, &v))
		return false;
	size_t len = (size_t)(eq - field);
	struct {
		const char *name;
		uint8_t *to;
	} fields[] = {{"key", &fault->key},       {"asc", &fault->asc},     {"ascq", &fault->ascq},
		      {"status", &fault->status}, {"error", &fault->error}};
	// Lengths are compared first, so that "asc" does not match the field "ascq=1".
	for (const auto &f : fields)
		if (strlen(f.name) == len && strncmp(field, f.name, len) == 0) {
			*f.to = (uint8_t)v;
			return true;
		}
	// Count is also hexadecimal and at most 0xFF; it replaces the sector count register.
	if (len == 5 && strncmp(field, "count", 5) == 0) {
		fault->count = (int)v;
		return true;
	}
	return false;
}

static bool ParseAction(char **tok, int n, DISK_FAULT *fault)
{
	unsigned long v;
	// The fault is reset on every call, so a line that fails to parse leaves nothing behind; count
	// -1 keeps the command's own sector count.
	memset(fault, 0, sizeof *fault);
	fault->count = -1;
	if (n < 2)
		return false;
	// Errno is decimal and must lie in 1 to 4095.
	if (strcmp(tok[0], "errno") == 0 && n == 2 && ParseNumber(tok[1], 10, 4095, &v) && v > 0) {
		fault->kind = DISK_FAULT_ERRNO;
		fault->err = (int)v;
		return true;
	}
	if ((strcmp(tok[0], "host") == 0 || strcmp(tok[0], "driver") == 0) && n == 2 &&
	    ParseNumber(tok[1], 16, 0xFFFF, &v)) {
		// The first letter tells host from driver; the value is hexadecimal, up to 0xFFFF.
		fault->kind = tok[0][0] == 'h' ? DISK_FAULT_HOST : DISK_FAULT_DRIVER;
		(fault->kind == DISK_FAULT_HOST ? fault->host : fault->driver) = (uint16_t)v;
		return true;
	}
	// The command is answered as usual, but the transfer ends after the
	// given number of bytes (a short answer with GOOD status).
	if (strcmp(tok[0], "short") == 0 && n == 2 && ParseNumber(tok[1], 10, DISK_PAGE_MAX, &v)) {
		fault->kind = DISK_FAULT_SHORT;
		fault->cut = (size_t)v;
		return true;
	}
	if (strcmp(tok[0], "check") != 0)
		return false;
	if (strcmp(tok[1], "fixed") != 0 && strcmp(tok[1], "desc") != 0)
		return false;
	// A check starts as ABORTED COMMAND with an ATA abort, and each key=value field overrides one
	// part, e.g. "check desc key=5 asc=24".
	fault->kind = DISK_FAULT_CHECK;
	fault->descriptor = tok[1][0] == 'd';
	fault->key = 0x0B; // ABORTED COMMAND
	fault->status = ATA_STATUS_ERROR;
	fault->error = ATA_ERROR_ABORT;
	for (int i = 2; i < n; i++)
		if (!ParseCheckField(tok[i], fault))
			return false;
	return true;
}

void DiskFaultFind(const DISK_MODEL *model, const DISK_REQUEST_ID *id, DISK_FAULT *fault)
{
	memset(fault, 0, sizeof *fault);
	static_assert(DISK_FAULT_NONE == 0);
	char text[FAULT_FILE_MAX + 1];
	// Only the first FAULT_FILE_MAX bytes are read; an absent or empty file leaves the kind NONE,
	// which the memset set.
	ssize_t len = DiskPageRead(model, PLATFORM_DISK_FAULTS, text, FAULT_FILE_MAX);
	if (len <= 0)
		return;
	text[len] = '\0';

	char *save = nullptr;
	for (char *line = strtok_r(text, "\n", &save); line != nullptr; line = strtok_r(nullptr, "\n", &save)) {
		char *tok[FAULT_TOKENS];
		int n = 0;
		char *wsave = nullptr;
		// Only the first FAULT_TOKENS words of a line are kept; later words are dropped.
		for (char *w = strtok_r(line, " \t\r", &wsave); w != nullptr && n < FAULT_TOKENS;
		     w = strtok_r(nullptr, " \t\r", &wsave))
			tok[n++] = w;
		int next = 0;
		if (n == 0 || !Matches(tok, n, &next, id))
			continue;
		DISK_FAULT found;
		// A line whose match fits but whose action does not parse is passed over, and the search
		// goes on with the next line.
		if (ParseAction(tok + next, n - next, &found)) {
			*fault = found;
			return;
		}
	}
}
