# Puts the IPv4 settings a manager applies on the simulated board's
# interface, as the real manager would once it has them; sourced by the fake
# netplan, systemctl and nmcli.
#
# It acts only inside the sandbox's network namespace (orvel-sandbox --net,
# with ORVEL_NETWORK_BOARD=1 and the peer link eth0-peer), never on the
# host's interfaces. While ORVEL_FAKE_DIR/live.off exists it changes nothing:
# a manager that does not bring the settings up.
#
# Static: the address alone on the interface, permanent, and the default
# route through the gateway when one is configured. DHCP: the lease a DHCP
# server on the peer gives, 192.0.2.10/24 for 600 s (the lease time becomes
# the address's lifetime under networkd, NetworkManager and dhclient-script
# alike) with its router 192.0.2.1.

live_lease_address=192.0.2.10/24
live_lease_time=600
live_lease_router=192.0.2.1

# The sandbox's links (eth0 with its fixed MAC address, its peer) in a
# network namespace that is not the host's, under the tests' variable.
live_on_board() {
    [ "${ORVEL_NETWORK_BOARD:-}" = 1 ] || return 1
    live_own=$(stat -L -c %d:%i /proc/self/ns/net 2>/dev/null)
    [ -z "$live_own" ] || [ "$live_own" != "$(stat -L -c %d:%i /proc/1/ns/net 2>/dev/null)" ] || return 1
    ip link show dev eth0-peer >/dev/null 2>&1 || return 1
    ip link show dev eth0 2>/dev/null | grep -q 'link/ether 02:42:c0:00:02:0a '
}

# live_set INTERFACE ADDRESS/PREFIX|dhcp GATEWAY PROTOCOL METRIC: the route's
# protocol and metric are the manager's (empty: the kernel's defaults). What
# the kernel refuses (a gateway it cannot reach) stays off, as under a real
# manager, whose command succeeds all the same; the kernel's words go to
# ORVEL_FAKE_DIR/live.log, the manager's journal.
live_set() {
    # A manager call the test made fail (NAME.status) brought nothing up.
    [ "${fake_status:-0}" = 0 ] || return 0
    live_on_board || return 0
    [ ! -e "${ORVEL_FAKE_DIR:-/nonexistent}/live.off" ] || return 0
    ip link show dev "$1" >/dev/null 2>&1 || return 0
    live_log=/dev/null
    [ -z "${ORVEL_FAKE_DIR:-}" ] || live_log=$ORVEL_FAKE_DIR/live.log
    live_put "$@" 2>>"$live_log" || true
}

live_put() {
    # Whatever the interface held before goes, as with a manager that owns it.
    ip -4 addr flush dev "$1"
    ip -4 route flush dev "$1"
    if [ "$2" = dhcp ]; then
        ip -4 addr add "$live_lease_address" dev "$1" valid_lft "$live_lease_time" preferred_lft "$live_lease_time"
        live_gateway=$live_lease_router
    else
        [ -n "$2" ] || return 0
        ip -4 addr add "$2" dev "$1"
        live_gateway=$3
    fi
    [ -n "$live_gateway" ] || return 0
    ip -4 route add default via "$live_gateway" dev "$1" ${4:+proto "$4"} ${5:+metric "$5"}
}

# Prefix length of a dotted netmask.
live_prefix_length() {
    printf '%s\n' "$1" | awk -F. '{ n = 0; for (i = 1; i <= 4; i++) for (b = 128; b >= 1; b /= 2) if ($i >= b) { n++; $i -= b } print n }'
}

# KEY's values (one a line) in SECTION of the ini-style FILE (keyfiles and
# networkd's .network files share the form).
live_ini_values() {
    awk -v section="[$2]" -v key="$3" '
        /^\[/ { in_section = ($0 == section); next }
        in_section && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$1"
}

# The first IPv4 address of a list of A/N values.
live_first_ipv4() { grep -m1 '^[0-9]*\.[0-9]*\.[0-9]*\.[0-9]*/' || true; }

# A NetworkManager keyfile, as NetworkManager activates it on INTERFACE
# (default routes of metric 100 on Ethernet).
live_set_keyfile() {
    live_method=$(live_ini_values "$1" ipv4 method)
    if [ "$live_method" = auto ]; then
        live_set "$2" dhcp "" dhcp 100
        return
    fi
    [ "$live_method" = manual ] || return 0
    live_address=$(live_ini_values "$1" ipv4 address1 | sed 's/,.*//')
    live_gateway=$(live_ini_values "$1" ipv4 gateway)
    [ -n "$live_gateway" ] || live_gateway=$(live_ini_values "$1" ipv4 address1 | sed -n 's/^[^,]*,//p')
    [ -n "$live_gateway" ] || live_gateway=$(live_ini_values "$1" ipv4 route1 | sed -n 's#^0\.0\.0\.0/0,\([^,]*\).*#\1#p')
    live_set "$2" "$live_address" "$live_gateway" static 100
}

# A networkd .network file, as networkd configures INTERFACE from it.
live_set_networkd() {
    case $(live_ini_values "$1" Network DHCP) in
    yes | ipv4 | true)
        live_metric=$(live_ini_values "$1" DHCP RouteMetric)
        live_set "$2" dhcp "" dhcp "${live_metric:-1024}"
        return ;;
    esac
    live_address=$(live_ini_values "$1" Network Address | live_first_ipv4)
    live_gateway=$(live_ini_values "$1" Network Gateway | grep -m1 '\.' || true)
    live_metric=
    if [ -z "$live_gateway" ]; then
        # The first [Route] section to the default destination: "GATEWAY METRIC".
        live_route=$(awk '
            function take() { if (route && to_default && gateway != "" && !found) { print gateway " " metric; found = 1 } }
            /^\[/ { take(); route = ($0 == "[Route]"); to_default = 0; gateway = ""; metric = ""; next }
            route && /^Destination=(0\.0\.0\.0\/0|default)$/ { to_default = 1 }
            route && /^Gateway=[0-9.]+$/ { gateway = substr($0, 9) }
            route && /^Metric=/ { metric = substr($0, 8) }
            END { take() }' "$1")
        live_gateway=${live_route%% *}
        live_metric=${live_route#* }
    fi
    live_set "$2" "$live_address" "$live_gateway" static "$live_metric"
}

# The file ifupdown reads: /etc/network/interfaces, or where the test world
# has none, the one ifupdown's package installs (it sources interfaces.d),
# written under DIR.
live_interfaces_file() {
    if [ -f /etc/network/interfaces ]; then
        printf '%s\n' /etc/network/interfaces
        return
    fi
    printf 'source /etc/network/interfaces.d/*\n' >"$1/interfaces"
    printf '%s\n' "$1/interfaces"
}

# Whether ifupdown's networking service starts INTERFACE: one of the "auto"
# interfaces, or an "allow-hotplug" one, which its restart brings back.
live_ifupdown_starts() {
    live_dir=$(mktemp -d) || return 1
    live_file=$(live_interfaces_file "$live_dir")
    live_listed=$( (ifquery -i "$live_file" --list; ifquery -i "$live_file" --list --allow=hotplug) 2>/dev/null)
    rm -rf "$live_dir"
    printf '%s\n' "$live_listed" | grep -qx "$1"
}

# ifup's own plan for INTERFACE (its dry run on the real files): the inet
# part's address and default route, or its DHCP client.
live_set_ifupdown() {
    live_dir=$(mktemp -d) || return 0
    live_file=$(live_interfaces_file "$live_dir")
    live_plan=$(ifup --no-act -v --no-scripts --force -i "$live_file" --state-dir "$live_dir" "$1" 2>&1 |
        awk '/^ifup: configuring interface / { inet = ($0 ~ /\(inet\)$/); next } inet')
    rm -rf "$live_dir"
    if printf '%s\n' "$live_plan" | grep -q 'dhclient\|DHCP client'; then
        # dhclient-script: the lease's router without a protocol or metric.
        live_set "$1" dhcp "" "" ""
        return
    fi
    live_address=$(printf '%s\n' "$live_plan" | sed -n 's#^ *ip addr add \([0-9.]*\)/\([0-9.]*\) .*#\1 \2#p' | head -1)
    [ -n "$live_address" ] || return 0
    live_mask=${live_address#* }
    case $live_mask in
    *.*) live_mask=$(live_prefix_length "$live_mask") ;;
    esac
    live_gateway=$(printf '%s\n' "$live_plan" | sed -n 's#^ *ip route add default via \([0-9.]*\) .*#\1#p' | head -1)
    live_metric=$(printf '%s\n' "$live_plan" | sed -n 's#^ *ip route add default via .* metric \([0-9]*\).*#\1#p' | head -1)
    live_set "$1" "${live_address% *}/$live_mask" "$live_gateway" "" "$live_metric"
}

# What "netplan generate" wrote under ROOT, as networkd or NetworkManager
# applies it to each interface it names that exists here.
live_set_netplan() {
    for live_file in "$1"/run/systemd/network/*.network; do
        [ -f "$live_file" ] || continue
        for live_name in $(live_ini_values "$live_file" Match Name); do
            live_set_networkd "$live_file" "$live_name"
        done
    done
    for live_file in "$1"/run/NetworkManager/system-connections/*.nmconnection; do
        [ -f "$live_file" ] || continue
        live_name=$(live_ini_values "$live_file" connection interface-name)
        [ -z "$live_name" ] || live_set_keyfile "$live_file" "$live_name"
    done
}
