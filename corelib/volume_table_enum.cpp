// Reading the volume table that the storage service keeps.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "olibc_file.h"
#include "olibc_string.h"
#include "olibc_volume.h"

// Words of the table's columns and their values.
typedef struct {
	const char *word;
	int value;
} WORD_VALUE;

// The fallback of 0 that WordValue returns for this table is taken by FillRow as an unknown
// location, so each row must name one of these words.
static const WORD_VALUE kLocations[] = {
    {"loc-internal", VOL_LOC_INTERNAL},
    {"loc-eunit", VOL_LOC_EUNIT},
    {"loc-usb", VOL_LOC_USB},
    {"loc-esata", VOL_LOC_ESATA},
};

// A container word not listed here becomes VOL_CNR_OTHER rather than an error.
static const WORD_VALUE kContainers[] = {
    {"cnr-cross", VOL_CNR_CROSS},
    {"cnr-internal", VOL_CNR_INTERNAL},
    {"cnr-eunit", VOL_CNR_EUNIT},
};

// The value of the word in the table, or otherwise.
template <size_t N> static int WordValue(const WORD_VALUE (&table)[N], const char *szWord, int otherwise)
{
	for (const auto &row : table)
		if (strcmp(szWord, row.word) == 0)
			return row.value;
	return otherwise;
}

// Fills the row from the six columns: 0, or -1 for an unknown location.
static int FillRow(VOL_TAB_ROW *row, const SZLIST *cols)
{
	// The device and mount columns are cut by snprintf to the sizes of the row's fields.
	snprintf(row->dev, sizeof(row->dev), "%s", OLIBCSzListGet(cols, 0));
	snprintf(row->mount, sizeof(row->mount), "%s", OLIBCSzListGet(cols, 1));
	const char *status = OLIBCSzListGet(cols, 2);
	// Any status other than "crashed" or "not_support" counts as normal, just as any task other
	// than "building" counts as none.
	row->status = strcmp(status, "crashed") == 0       ? VOL_TAB_STATUS_CRASHED
	              : strcmp(status, "not_support") == 0 ? VOL_TAB_STATUS_NOT_SUPPORT
	                                                   : VOL_TAB_STATUS_NORMAL;
	row->task =
	    strcmp(OLIBCSzListGet(cols, 3), "building") == 0 ? VOL_TAB_TASK_BUILDING : VOL_TAB_TASK_NONE;
	row->container = WordValue(kContainers, OLIBCSzListGet(cols, 5), VOL_CNR_OTHER);
	row->location = WordValue(kLocations, OLIBCSzListGet(cols, 4), 0);
	if (row->location == 0) {
		syslog(LOG_DEBUG, "%s:%d Invalid location [%s] in volumetab column", __FILE_NAME__, __LINE__,
		       OLIBCSzListGet(cols, 4));
		return -1;
	}
	return 0;
}

// The row of one table line, or NULL when the line is not a valid row.
static VOL_TAB_ROW *ParseLine(const char *szLine, SZLIST **pCols)
{
	// A single column list is cleared and refilled for each line, so FillRow copies the strings it
	// keeps into the row.
	OLIBCSzListClear(*pCols);
	// A line must split into exactly six words on spaces, tabs or newlines, so blank or short
	// lines yield no row.
	if (OLIBCStringTok(szLine, " \t\n", pCols) != 6) {
		syslog(LOG_DEBUG, "%s:%d Wrong volume table row format [%s]", __FILE_NAME__, __LINE__,
		       szLine);
		return nullptr;
	}
	VOL_TAB_ROW *row = static_cast<VOL_TAB_ROW *>(calloc(1, sizeof(VOL_TAB_ROW)));
	if (row == nullptr) {
		syslog(LOG_DEBUG, "%s:%d calloc failed. %m", __FILE_NAME__, __LINE__);
		return nullptr;
	}
	if (FillRow(row, *pCols) != 0) {
		syslog(LOG_DEBUG, "%s:%d Fail to parse volume table column from [%s]", __FILE_NAME__,
		       __LINE__, szLine);
		// An unknown location sets the volume-table error code, yet the caller only skips the
		// line.
		OLIBC_ERR(ORVAERR_VOLUME_TABLE);
		free(row);
		return nullptr;
	}
	return row;
}

// Runs the rows of the lines through the handler into *pResult (newest
// first): 0, or -1 when the handler aborted (the rows kept are freed).
static int CollectRows(const SZLIST *lines, const VOL_TAB_HANDLER *handler, SZLIST **pCols,
                       VOL_TAB_ROW **pResult)
{
	// Lines without a valid row are skipped. Each kept row is pushed at the head, so lines A, B, C
	// give the list C, B, A.
	for (int i = 0; i < lines->count; i++) {
		VOL_TAB_ROW *row = ParseLine(OLIBCSzListGet(lines, i), pCols);
		if (row == nullptr)
			continue;
		// For the handler's answer, DROP frees the row and ABORT frees everything kept so far.
		// KEEP_STOP keeps this row and stops, and any other answer keeps the row and goes on.
		int answer = handler->cb(row, handler->user);
		if (answer == VOL_TAB_DROP) {
			free(row);
			continue;
		}
		if (answer == VOL_TAB_ABORT) {
			free(row);
			ORVAVolTabListFree(*pResult);
			*pResult = nullptr;
			return -1;
		}
		row->next = *pResult;
		*pResult = row;
		if (answer == VOL_TAB_KEEP_STOP)
			break;
	}
	return 0;
}

// Returns 0 with *rows untouched when the table file is absent, so callers start *rows at nullptr.
// It returns -1 on bad parameters, a failed allocation, an unreadable file or an abort.
extern "C" int ORVAVolumeTableEnum(VOL_TAB_ROW **rows, const VOL_TAB_HANDLER *handler)
{
	if (rows == nullptr || handler == nullptr || handler->cb == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (!OLIBCFileExist(VOL_TAB_PATH))
		return 0;
	SZLIST *lines = OLIBCSzListAlloc(1024);
	SZLIST *cols = OLIBCSzListAlloc(512);
	// ret stays -1 when either list cannot be allocated or the file cannot be read.
	int ret = -1;
	if (lines != nullptr && cols != nullptr) {
		VOL_TAB_ROW *result = nullptr;
		if (OLIBCFileReadLines(VOL_TAB_PATH, &lines) != 0)
			syslog(LOG_DEBUG, "%s:%d Fail to open [%s]", __FILE_NAME__, __LINE__, VOL_TAB_PATH);
		else if ((ret = CollectRows(lines, handler, &cols, &result)) == 0)
			*rows = result;
	}
	OLIBCSzListFree(lines);
	OLIBCSzListFree(cols);
	return ret;
}

extern "C" void ORVAVolTabListFree(VOL_TAB_ROW *rows)
{
	// Walks the chain from its head, so a NULL chain frees nothing.
	while (rows != nullptr) {
		VOL_TAB_ROW *next = rows->next;
		free(rows);
		rows = next;
	}
}

// user points to an int location mask, and a row that shares any bit with it is kept while others
// are dropped. A NULL row or mask aborts the whole enumeration.
extern "C" int ORVAVolTabLocationFilter(VOL_TAB_ROW *row, void *user)
{
	if (row == nullptr || user == nullptr)
		return VOL_TAB_ABORT;
	return (row->location & *static_cast<const int *>(user)) ? VOL_TAB_KEEP : VOL_TAB_DROP;
}
