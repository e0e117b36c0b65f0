// The sed programs that insert the upgrade handlers into a working copy of
// the cluster's message handler script (handle_ais.sh). Each is one GNU sed
// "i" command: its address is the case label of an existing branch, its text
// (lines separated by "\n") a complete new case branch that stands before,
// and so takes precedence over, the old one. Every new branch logs one line,
// runs its body in a background subshell and ends with ";;". The handler
// gives the branch the message file as "$1" and provides REMOTE_HOST,
// HA_BIN, HA_PREFIX, log and orvaha_log (level, text).
//
// The inserted code quotes every expansion. A patch path taken from a
// message is used only when it is an absolute path without "..", blanks or
// control characters that ends in ".pat" and names a regular file, not a
// link; otherwise the check answers failure (1) and nothing is moved or
// removed. The response file is created under noclobber (set -C), after
// the old one is removed. The size file at the fixed name
// "/tmp/server.pat.size" is written into a fresh file made by mktemp and
// renamed over the name: noclobber still opens a name that resolves to a
// device or another file that is not regular, while a rename replaces a
// planted link and never follows it. "--" stands before path operands.
#include "updater_hook.h"

// One line of each literal is one line of the inserted shell text.
// clang-format off

// The patch check: answers the peer's "P_CHKREQ" (bytes 9 to 16 of the
// message: the asking process, blanks removed; bytes 17 to 512: the patch)
// with a "P_CHKRES" file sent back through crm_node.
const char gHookSedPatchCheck[] =
    "/^[[:blank:]]*\"P_CHKREQ\")/i\\"
    "\t\"P_CHKREQ\")\\n"
    "\t\tlog \"[check patch_new]\"\\n"
    "\t\t(\\n"
    "\t\tset -C\\n"
    "\t\terr_msg=\"orvaupgrade --check-pat fail\"\\n"
    "\t\tpid=\"$(cut -b 9-16 -- \"$1\" | tr -d \"[:blank:]\")\"\\n"
    "\t\tpatch_path=\"$(cut -b 17-512 -- \"$1\")\"\\n"
    "\t\tresp=\"/tmp/ha/.ha.patch.check.$$\"\\n"
    "\t\trm -f -- \"$resp\"\\n"
    "\t\tprintf \"%s\\\\n\" P_CHKRES \"$pid\" > \"$resp\"\\n"
    "\t\tcheck_patch() {\\n"
    "\t\t\tres=\"$(/usr/orva/bin/orvawebapi --exec api=ORVA.Core.Upgrade method=status 2>/dev/null | jq -c .)\"\\n"
    "\t\t\tif [ \"$(printf \"%s\" \"$res\" | jq -r .data.allow_upgrade)\" != \"true\" ]; then\\n"
    "\t\t\t\torvaha_log err \"$res\"\\n"
    "\t\t\t\tcase \"$res\" in *\"no enough volume space\"*) orvaha_log notice \"$(/bin/df -h)\"; return 2;; esac\\n"
    "\t\t\t\treturn 1\\n"
    "\t\t\tfi\\n"
    "\t\t\tout=\"$(/usr/orva/sbin/orvaupgrade --check-pat \"$patch_path\" 2>&1)\" && return 0\\n"
    "\t\t\torvaha_log notice \"check patch failed\"\\n"
    "\t\t\torvaha_log notice \"$out\"\\n"
    "\t\t\treturn 3\\n"
    "\t\t}\\n"
    "\t\tret=1\\n"
    "\t\tcase \"$patch_path\" in\\n"
    "\t\t*..*|*[[:space:][:cntrl:]]*|[!/]*|\"\") ;;\\n"
    "\t\t*.pat)\\n"
    "\t\t\tif [ -f \"$patch_path\" ] && [ ! -L \"$patch_path\" ]; then\\n"
    "\t\t\t\tsize=\"$(stat --printf=\"%s\" -- \"$patch_path\")\" || size=0\\n"
    "\t\t\t\tif [ \"$(orvagetkeyvalue /etc.defaults/VERSION productversion)\" != \"6.2.2\" ]; then size=\"$((size / 2))\"; fi\\n"
    "\t\t\t\tif size_tmp=\"$(mktemp /tmp/server.pat.size.XXXXXX)\"; then\\n"
    "\t\t\t\t\tprintf \"%s\" \"$size\" >| \"$size_tmp\" && chmod 644 -- \"$size_tmp\" &&\\n"
    "\t\t\t\t\t\t/bin/mv -f -T -- \"$size_tmp\" /tmp/server.pat.size || rm -f -- \"$size_tmp\"\\n"
    "\t\t\t\tfi\\n"
    "\t\t\t\tcheck_patch; ret=\"$?\"\\n"
    "\t\t\t\tif [ \"$ret\" -ne 0 ]; then\\n"
    "\t\t\t\t\tlog \"move patch and try again\"\\n"
    "\t\t\t\t\t/bin/mv -f -- \"$patch_path\" \"/run$patch_path\"\\n"
    "\t\t\t\t\tpatch_path=\"/run$patch_path\"\\n"
    "\t\t\t\t\tcheck_patch; ret=\"$?\"\\n"
    "\t\t\t\tfi\\n"
    "\t\t\t\trm -f /tmp/server.pat.size\\n"
    "\t\t\t\tif [ \"$ret\" -ne 0 ]; then\\n"
    "\t\t\t\t\tlog \"check-pat failed: $err_msg\"\\n"
    "\t\t\t\t\tlog \"$(/bin/df -h)\"\\n"
    "\t\t\t\t\trm -f -- \"$patch_path\"\\n"
    "\t\t\t\tfi\\n"
    "\t\t\tfi;;\\n"
    "\t\tesac\\n"
    "\t\tprintf \"%s\" \"$ret\" >> \"$resp\"\\n"
    "\t\tcrm_node --node=\"$REMOTE_HOST\" --mesg=\"-fIlE-:$resp\"\\n"
    "\t\trm -f -- \"$resp\" \"$1\"\\n"
    "\t\t) &\\n"
    "\t\t;;";

// The passive start ("START   "): a cluster package newer than 556 starts
// the passive upgrade itself; older ones are driven from here.
const char gHookSedPassiveStart[] =
    "/^[[:blank:]]*\"START   \")/i\\"
    "\t\"START   \")\\n"
    "\t\tlog \"[upg start for passive_qxm]\"\\n"
    "\t\t(\\n"
    "\t\t/sbin/initctl stop pkg-orvaha-upgrade-passive-prestart\\n"
    "\t\tpkg_version=\"$(orvagetkeyvalue /var/packages/Pairwatch/INFO version | cut -d - -f 2)\"\\n"
    "\t\tif [ \"$pkg_version\" -gt 556 ] 2>/dev/null; then\\n"
    "\t\t\t\"$HA_BIN\" --upg-start-passive\\n"
    "\t\t\texit\\n"
    "\t\tfi\\n"
    "\t\tlog \"upgrade passive by modified ais\"\\n"
    "\t\trm -f /var/lib/ha/ha.upg\\n"
    "\t\torvasetkeyvalue /var/lib/ha/ha.upg role passive\\n"
    "\t\tpatch_path=/upd@te.pat\\n"
    "\t\tif [ \"$(orvagetkeyvalue /tmp/.ha.conf is_hybrid)\" = \"true\" ]; then patch_path=/upd@te_passv.pat; fi\\n"
    "\t\tif [ \"$(orvagetkeyvalue /etc.defaults/VERSION productversion)\" = \"6.2\" ]; then rm -f /var/lib/ha/upg.passive.constraint; fi\\n"
    "\t\tif [ -e \"$patch_path\" ]; then\\n"
    "\t\t\t\"$HA_BIN\" --upg-start-passive\\n"
    "\t\telif ! /usr/orva/sbin/orvaupgrade --patch \"/run$patch_path\"; then\\n"
    "\t\t\torvaha_log err \"fail to orvaupgrade --patch /run$patch_path\"\\n"
    "\t\t\t\"$HA_BIN\" --unbind-local\\n"
    "\t\tfi\\n"
    "\t\t) &\\n"
    "\t\t;;";

// The upgrade preparation ("UPDT_PRE", before the "STRUCT  " branch): waits
// until a patch is in place and this node is in standby, then keeps the
// remote-busy marker away until this node is online again.
const char gHookSedUpdtPre[] =
    "/^[[:blank:]]*\"STRUCT  \")/i\\"
    "\t\"UPDT_PRE\")\\n"
    "\t\tlog \"[UPDT_PRE]\"\\n"
    "\t\t(\\n"
    "\t\tnode_shows() {\\n"
    "\t\t\tname=\"$(\"$HA_PREFIX/sbin/orvaha\" --local-name)\"\\n"
    "\t\t\t[ -n \"$name\" ] && /bin/crm status | grep -F -- \"$1\" | grep -Fqw -- \"$name\"\\n"
    "\t\t}\\n"
    "\t\tuntil { [ -e /upd@te.pat ] || [ -e /upd@te_passv.pat ]; } && node_shows standby; do\\n"
    "\t\t\tsleep 1\\n"
    "\t\tdone\\n"
    "\t\ti=0\\n"
    "\t\twhile :; do\\n"
    "\t\t\tif [ -e /tmp/ha/ha_remote_busy ]; then rm -f /tmp/ha/ha_remote_busy; fi\\n"
    "\t\t\tif [ \"$i\" -ge 10 ]; then\\n"
    "\t\t\t\tif node_shows Online; then break; fi\\n"
    "\t\t\t\ti=0\\n"
    "\t\t\telse\\n"
    "\t\t\t\ti=\"$((i + 1))\"\\n"
    "\t\t\t\tsleep 1\\n"
    "\t\t\tfi\\n"
    "\t\tdone\\n"
    "\t\t) &\\n"
    "\t\t;;";

// clang-format on

// Each program is copied into a 2048-byte buffer before it is run.
static_assert(sizeof(gHookSedPatchCheck) <= 2048, "sed program too long");
static_assert(sizeof(gHookSedPassiveStart) <= 2048, "sed program too long");
static_assert(sizeof(gHookSedUpdtPre) <= 2048, "sed program too long");
