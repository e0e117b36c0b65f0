// The configuration types' keys and the fields of HA_CONF_INFO, shared by
// the sources of the configuration reader.
#ifndef HA_CONF_INTERNAL_H
#define HA_CONF_INTERNAL_H

#include <stddef.h>

#include "ha_conf.h"

// The print format of the lines written into the configuration.
#define HA_CONF_LINE_FORMAT "%s=\"%s\"\n"

typedef struct {
	const char *name; // key, or key prefix of a per-interface type
	size_t offset;    // of the field (the first of 12) in HA_CONF_INFO
	size_t width;     // of one field, terminator included
} HA_CONF_FIELD;

// The key and field of a real type (0-40), or null.
const HA_CONF_FIELD *haConfField(int realType);

// 1 when values of the real type go through the cache "/tmp/.ha.conf".
int haConfCacheable(int realType);

// Sets values[i] as the value of real type types[i] (0-40) at index (below
// 12; ignored by the single types) in one rewrite of the configuration, then
// writes the cacheable ones through to the cache in one rewrite of it. 0, or
// -1 (logged): a value refused or a failed rewrite of the configuration
// leaves it and the cache as they were.
int haConfSetSeveral(const int types[], const char *const values[], int count, int index);

#endif
