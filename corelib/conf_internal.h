// Steps shared by the capability checks (not exported).
#ifndef CONF_INTERNAL_H
#define CONF_INTERNAL_H

#define CONF_HIDDEN __attribute__((visibility("hidden")))

// The model's read-only system information file and its run-time copy.
#define CONF_DEFAULTS_FILE "/etc.defaults/orvainfo.conf"
#define CONF_RUNTIME_FILE "/etc/orvainfo.conf"

// 1 when szKey of the defaults file has a value that fits cbValue bytes and
// equals szExpect exactly, else 0.
CONF_HIDDEN int ConfKeyIsExactly(const char *szKey, const char *szExpect, int cbValue);

// The answer kept in marker files in /tmp: 1 when the trusted marker
// szYesMarker exists, else 0 when szNoMarker does; without either, whether
// szKey of szFile is "yes" ignoring case, and the matching marker is
// created. A marker that cannot be created is logged with szSrc and line.
CONF_HIDDEN int ConfMarkerAnswer(const char *szYesMarker, const char *szNoMarker, const char *szFile,
                                 const char *szKey, const char *szSrc, int line);

#endif
