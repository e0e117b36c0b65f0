/* The maker's PCIe adapter cards: which card a block or network device sits
 * on, and whether a card supports a feature on this machine model. */
#ifndef ORVA_ADAPTER_CARD_H
#define ORVA_ADAPTER_CARD_H

#include "olibc_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Card model ids 0 to 3 are the rows of the card table. */
#define M2_CARD_ON_BOARD 4 /* on the main board */
#define M2_CARD_UNKNOWN 5  /* no answer */
#define M2_CARD_ROWS 4

#define ADAPTER_CARD_CONF_DEFAULTS "/usr/orva/etc.defaults/adapter_cards.conf"
#define ADAPTER_CARD_CONF "/run/adapter_cards.conf"

/* One card of the table. A depth is the number of trailing components to
 * cut from the device's real sysfs path to reach the card's bridge, -1 when
 * the card carries no device of that kind. */
typedef struct M2_CARD_ROW {
	int32_t model;
	int32_t sataDepth;
	int32_t nvmeDepth;
	int32_t netDepth;
	const char *vendor;
	const char *device;
	const char *subVendor; /* NULL: the configuration field decides */
	const char *subDevice;
	int32_t cfgOffset;
	uint32_t cfgMask;
	int32_t cfgShift;
	int32_t cfgExpected;
} M2_CARD_ROW;

QXM_EXPORT int ORVAM2AdapterCardModelGet(const char *szPath);
QXM_EXPORT int ORVAM2AdapterCardModelByPci(const char *szPciDir);
QXM_EXPORT const char *ORVAM2AdapterCardModelNameGet(int model);
QXM_EXPORT int ORVAAdapterCardConfGet(const char *szCard, const char *szFeature);
QXM_EXPORT int M2CardPciMatch(const char *szPciDir, const M2_CARD_ROW *pRow);
QXM_EXPORT int SysfsValuePrefixMatch(const char *szFile, const char *szExpect);

#ifdef __cplusplus
}
#endif

#endif
