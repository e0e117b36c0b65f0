// The cluster's message handler as the hook tests lay it down, and the
// branches that the peer preparations are expected to insert into its
// working copy, byte for byte.
#ifndef HOOK_HANDLER_H
#define HOOK_HANDLER_H

#include <string>

// A stand-in of the installed handler: the three case branches the upgrade
// handlers stand before, and the variables and log functions they use.
static const char kPristineHandler[] = R"SH(#!/bin/sh
# The cluster's message handler, as far as the upgrade handlers need it.
REMOTE_HOST="nodeB"
HA_PREFIX="/usr/orva/orvaha"
HA_BIN="$HA_PREFIX/sbin/orvaha"
log() { echo "log: $*" >> /tmp/handler.log; }
orvaha_log() { echo "$1: $2" >> /tmp/handler.log; }
case "$(head -c 8 -- "$1")" in
	"P_CHKREQ")
		log "old P_CHKREQ"
		;;
	"START   ")
		log "old START"
		;;
	"STRUCT  ")
		log "old STRUCT"
		;;
esac
)SH";

// Inserted before "P_CHKREQ" (package layout).
static const char kPatchCheckBranch[] = R"SH(	"P_CHKREQ")
		log "[check patch_new]"
		(
		set -C
		err_msg="orvaupgrade --check-pat fail"
		pid="$(cut -b 9-16 -- "$1" | tr -d "[:blank:]")"
		patch_path="$(cut -b 17-512 -- "$1")"
		resp="/tmp/ha/.ha.patch.check.$$"
		rm -f -- "$resp"
		printf "%s\n" P_CHKRES "$pid" > "$resp"
		check_patch() {
			res="$(/usr/orva/bin/orvawebapi --exec api=ORVA.Core.Upgrade method=status 2>/dev/null | jq -c .)"
			if [ "$(printf "%s" "$res" | jq -r .data.allow_upgrade)" != "true" ]; then
				orvaha_log err "$res"
				case "$res" in *"no enough volume space"*) orvaha_log notice "$(/bin/df -h)"; return 2;; esac
				return 1
			fi
			out="$(/usr/orva/sbin/orvaupgrade --check-pat "$patch_path" 2>&1)" && return 0
			orvaha_log notice "check patch failed"
			orvaha_log notice "$out"
			return 3
		}
		ret=1
		case "$patch_path" in
		*..*|*[[:space:][:cntrl:]]*|[!/]*|"") ;;
		*.pat)
			if [ -f "$patch_path" ] && [ ! -L "$patch_path" ]; then
				size="$(stat --printf="%s" -- "$patch_path")" || size=0
				if [ "$(orvagetkeyvalue /etc.defaults/VERSION productversion)" != "6.2.2" ]; then size="$((size / 2))"; fi
				if size_tmp="$(mktemp /tmp/server.pat.size.XXXXXX)"; then
					printf "%s" "$size" >| "$size_tmp" && chmod 644 -- "$size_tmp" &&
						/bin/mv -f -T -- "$size_tmp" /tmp/server.pat.size || rm -f -- "$size_tmp"
				fi
				check_patch; ret="$?"
				if [ "$ret" -ne 0 ]; then
					log "move patch and try again"
					/bin/mv -f -- "$patch_path" "/run$patch_path"
					patch_path="/run$patch_path"
					check_patch; ret="$?"
				fi
				rm -f /tmp/server.pat.size
				if [ "$ret" -ne 0 ]; then
					log "check-pat failed: $err_msg"
					log "$(/bin/df -h)"
					rm -f -- "$patch_path"
				fi
			fi;;
		esac
		printf "%s" "$ret" >> "$resp"
		crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$resp"
		rm -f -- "$resp" "$1"
		) &
		;;
)SH";

// Inserted before "START   " (package layout).
static const char kPassiveStartBranch[] = R"SH(	"START   ")
		log "[upg start for passive_qxm]"
		(
		/sbin/initctl stop pkg-orvaha-upgrade-passive-prestart
		pkg_version="$(orvagetkeyvalue /var/packages/Pairwatch/INFO version | cut -d - -f 2)"
		if [ "$pkg_version" -gt 556 ] 2>/dev/null; then
			"$HA_BIN" --upg-start-passive
			exit
		fi
		log "upgrade passive by modified ais"
		rm -f /var/lib/ha/ha.upg
		orvasetkeyvalue /var/lib/ha/ha.upg role passive
		patch_path=/upd@te.pat
		if [ "$(orvagetkeyvalue /tmp/.ha.conf is_hybrid)" = "true" ]; then patch_path=/upd@te_passv.pat; fi
		if [ "$(orvagetkeyvalue /etc.defaults/VERSION productversion)" = "6.2" ]; then rm -f /var/lib/ha/upg.passive.constraint; fi
		if [ -e "$patch_path" ]; then
			"$HA_BIN" --upg-start-passive
		elif ! /usr/orva/sbin/orvaupgrade --patch "/run$patch_path"; then
			orvaha_log err "fail to orvaupgrade --patch /run$patch_path"
			"$HA_BIN" --unbind-local
		fi
		) &
		;;
)SH";

// Inserted before "STRUCT  " (built-in layout).
static const char kUpdtPreBranch[] = R"SH(	"UPDT_PRE")
		log "[UPDT_PRE]"
		(
		node_shows() {
			name="$("$HA_PREFIX/sbin/orvaha" --local-name)"
			[ -n "$name" ] && /bin/crm status | grep -F -- "$1" | grep -Fqw -- "$name"
		}
		until { [ -e /upd@te.pat ] || [ -e /upd@te_passv.pat ]; } && node_shows standby; do
			sleep 1
		done
		i=0
		while :; do
			if [ -e /tmp/ha/ha_remote_busy ]; then rm -f /tmp/ha/ha_remote_busy; fi
			if [ "$i" -ge 10 ]; then
				if node_shows Online; then break; fi
				i=0
			else
				i="$((i + 1))"
				sleep 1
			fi
		done
		) &
		;;
)SH";

// script with branch inserted before the line of the case label.
inline std::string InsertBefore(const std::string &script, const std::string &label, const std::string &branch)
{
	size_t at = script.find("\t\"" + label + "\")\n");
	if (at == std::string::npos)
		return "label " + label + " missing";
	return script.substr(0, at) + branch + script.substr(at);
}

// The working copy after the preparation of the package or built-in layout.
inline std::string ExpectedHandler(bool package)
{
	if (!package)
		return InsertBefore(kPristineHandler, "STRUCT  ", kUpdtPreBranch);
	return InsertBefore(InsertBefore(kPristineHandler, "P_CHKREQ", kPatchCheckBranch), "START   ",
			    kPassiveStartBranch);
}

#endif
