// SMART attribute entries: the raw value of an entry and the temperature
// attributes (194, and 190 on drives that report the airflow temperature).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "orva_smart.h"
#include "smart_internal.h"

#define SMART_ATTR_FIRST 2 // entries follow the 16-bit revision
#define ATTR_ID 0
#define ATTR_RAW 5
#define ATTR_RAW_SIZE 6
#define ATTR_TEMPERATURE 194
#define ATTR_AIRFLOW_TEMPERATURE 190
#define RAW_TEXT_SIZE 16

extern "C" long long SmartAttribRawValueParse(char *szOut, const unsigned char *pEntry)
{
	if (szOut == nullptr || pEntry == nullptr) {
		DISKLOG("Invalid input !");
		return -1;
	}
	// A temperature's raw value holds the current degrees in its lowest
	// byte; the other bytes are minimum and maximum.
	if (pEntry[ATTR_ID] == ATTR_TEMPERATURE || pEntry[ATTR_ID] == ATTR_AIRFLOW_TEMPERATURE) {
		int degrees = pEntry[ATTR_RAW];
		snprintf(szOut, RAW_TEXT_SIZE, "%d", degrees);
		return degrees;
	}
	long long raw = 0;
	for (int i = ATTR_RAW_SIZE - 1; i >= 0; i--)
		raw = raw << 8 | pEntry[ATTR_RAW + i];
	snprintf(szOut, RAW_TEXT_SIZE, "%lld", raw);
	return raw;
}

static int TemperatureOf(const unsigned char *pValues, unsigned char id)
{
	if (pValues == nullptr)
		return -1;
	for (int i = 0; i < SMART_ATTR_COUNT; i++) {
		const unsigned char *entry = pValues + SMART_ATTR_FIRST + i * SMART_ATTR_SIZE;
		if (entry[ATTR_ID] != id)
			continue;
		char text[RAW_TEXT_SIZE];
		SmartAttribRawValueParse(text, entry);
		return (int)strtol(text, nullptr, 10);
	}
	return -1;
}

extern "C" int SmartTemperature194Get(const unsigned char *pValues)
{
	return TemperatureOf(pValues, ATTR_TEMPERATURE);
}

extern "C" int SmartTemperature190Get(const unsigned char *pValues)
{
	return TemperatureOf(pValues, ATTR_AIRFLOW_TEMPERATURE);
}
