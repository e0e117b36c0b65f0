// Build-number ranges of the disk action entries: "low-high" items
// separated by ",", the last of which may be "low-$" (no upper bound).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "orva_disk_action.h"

// Longest item looked at; a longer one matches nothing.
#define RANGE_ITEM_MAX 64

// 1 when the item holds build; bOpen allows the open form "low-$".
static int RangeItemHolds(uint32_t build, const char *szItem, size_t cbItem, bool bOpen)
{
	if (cbItem >= RANGE_ITEM_MAX)
		return 0;
	char item[RANGE_ITEM_MAX];
	memcpy(item, szItem, cbItem);
	item[cbItem] = '\0';
	int low = 0, high = 0;
	char end = 0;
	if (sscanf(item, "%d-%d", &low, &high) == 2)
		return (uint32_t)low <= build && build <= (uint32_t)high;
	if (bOpen && sscanf(item, "%d-%c", &low, &end) == 2 && end == '$')
		return (uint32_t)low <= build;
	return 0;
}

extern "C" int DiskActionVersionInRange(uint32_t build, const char *szRanges)
{
	if (szRanges == nullptr)
		return 0;
	const char *item = szRanges;
	for (;;) {
		const char *comma = strchr(item, ',');
		size_t cb = comma != nullptr ? (size_t)(comma - item) : strlen(item);
		if (RangeItemHolds(build, item, cb, comma == nullptr))
			return 1;
		if (comma == nullptr)
			return 0;
		item = comma + 1;
	}
}
