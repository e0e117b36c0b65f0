// The pre-check's texts: the language code, the update's catalogue, the
// filling of its placeholders, and the keys of the verdict file.
#include <stdarg.h>
#include <string.h>

#include "olibc_file.h"
#include "updater_precheck.h"

static const char kDefaultLanguage[] = "enu";

static bool LanguageChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
	       c == '-';
}

// The code names a directory of the catalogue: anything else than a short
// plain word (a "/", "..", a blank) could name a file elsewhere.
const char *PrecheckLanguage(const char *code)
{
	size_t cb = code != nullptr ? strlen(code) : 0;
	if (cb == 0 || cb > 7)
		return kDefaultLanguage;
	for (size_t i = 0; i < cb; i++)
		if (!LanguageChar(code[i]))
			return kDefaultLanguage;
	return code;
}

void PrecheckText(const PRECHECK_RUN *run, const char *key, char *buf, size_t size)
{
	buf[0] = '\0';
	if (OLIBCFileGetKeyValue(run->catalogue, key, buf, (int)size, 0) <= 0) {
		buf[0] = '\0';
		ULOG("Failed to find key " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	}
}

// Appends cb bytes of src at *at, within the buffer's end (one byte is kept
// for the NUL); false when the buffer is full.
static bool Append(char **at, const char *end, const char *src, size_t cb)
{
	size_t room = (size_t)(end - *at);
	if (cb > room)
		cb = room;
	memcpy(*at, src, cb);
	*at += cb;
	return *at < end;
}

void PrecheckFill(char *out, size_t size, const char *text, const char *const *args, int nargs)
{
	if (size == 0)
		return;
	char *at = out;
	const char *end = out + size - 1;
	int next = 0;
	const char *p = text;
	while (*p != '\0') {
		const char *mark = strstr(p, "%s");
		if (mark == nullptr || next >= nargs) {
			Append(&at, end, p, strlen(p));
			break;
		}
		if (!Append(&at, end, p, (size_t)(mark - p)))
			break;
		const char *arg = args[next++];
		if (!Append(&at, end, arg, strlen(arg)))
			break;
		p = mark + 2;
	}
	*at = '\0';
}

void PrecheckConcat(char *out, size_t size, ...)
{
	if (size == 0)
		return;
	char *at = out;
	const char *end = out + size - 1;
	va_list ap;
	va_start(ap, size);
	for (const char *part = va_arg(ap, const char *); part != nullptr; part = va_arg(ap, const char *))
		if (!Append(&at, end, part, strlen(part)))
			break;
	va_end(ap);
	*at = '\0';
}

int PrecheckVerdictKey(const char *key, const char *value)
{
	if (OLIBCFileSetKeyValue(PRECHECK_VERDICT_FILE, key, value, nullptr) >= 0)
		return 0;
	ULOG("Failed to set key value " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return -1;
}

void PrecheckBlock(const char *reason)
{
	PrecheckVerdictKey("can_continue", "no");
	PrecheckVerdictKey("reason", reason);
}
