// Reading one item of a string list.
#include "list_internal.h"

extern "C" const char *OLIBCSzListGet(const SZLIST *pList, int idx)
{
	if (pList == nullptr || idx < 0 || idx >= pList->count) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	return pList->slots[idx];
}
