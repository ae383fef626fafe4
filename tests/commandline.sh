#!/bin/bash
# SPDX-License-Identifier: MIT
# The built program's answers in a terminal, with no display at all: nothing may need one.
#   commandline.sh PROGRAM VERSION answers      --help, --version and wrong arguments
#   commandline.sh PROGRAM TREES list-ports     --list-ports, on a fake system tree mounted over
#                                               /sys, /dev and /run in a private mount namespace
#                                               (unshare needed; else skipped, status 77)
set -u
# The command a case runs, before its arguments.
run=("$1")
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

passed=0
failed=0
# check NAME STATUS STDOUT STDERR ARGS...: runs the program with ARGS and compares its status and
# whole output with the case: as extended regular expressions, or as text when $exact is set.
check() {
    local name=$1 status=$2 out=$3 err=$4
    shift 4
    local got_out got_err got_status
    got_out=$(timeout 20 "${run[@]}" "$@" 2>/tmp/commandline.$$)
    got_status=$?
    got_err=$(cat /tmp/commandline.$$)
    rm -f /tmp/commandline.$$
    local same
    if [ -n "${exact:-}" ]; then
        [ "$got_out" = "$out" ] && [ "$got_err" = "$err" ]
    else
        [[ $got_out =~ ^$out$ ]] && [[ $got_err =~ ^$err$ ]]
    fi
    same=$?
    if [ "$got_status" = "$status" ] && [ "$same" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s: status %s (want %s)\n--- stdout:\n%s\n--- stderr:\n%s\n' \
            "$name" "$got_status" "$status" "$got_out" "$got_err"
    fi
}

any=$'[^\n]*'
case $3 in
answers)
    version=$2
    help="Usage: lumivane \[options\].*--help.*--version.*--list-ports.*Opens no.*device\."
    check "--help" 0 "$help" "" --help
    check "-h" 0 "$help" "" -h
    check "--help among Qt's options" 0 "$help" "" -platform xcb -style=fusion -reverse --help
    check "--version" 0 "lumivane $version" "" --version
    check "-v" 0 "lumivane $version" "" -v
    check "unknown option" 2 "" "lumivane: Unknown option 'bogus'\.${any}--help${any}" --bogus
    check "unknown short option" 2 "" "lumivane: Unknown option 'x'\.${any}" -x
    check "an argument where none is taken" 2 "" "lumivane: unexpected argument 'COM3'${any}" COM3
    check "a Qt option without its value" 2 "" "lumivane: Missing value after '-platform'\.${any}" \
        -platform
    ;;
list-ports)
    trees=$2
    # Root mounts in a mount namespace; an ordinary user in a user namespace of its own, the
    # program then run as that user again (see private-locks.sh).
    namespace=(unshare -m)
    as_me=()
    if [ "$(id -u)" != 0 ]; then
        namespace=(unshare --user --map-root-user -m)
        as_me=(unshare --user --map-user="$(id -u)" --map-group="$(id -g)")
    fi
    if ! "${namespace[@]}" true 2>/dev/null; then
        echo "SKIP: mounting a fake /sys needs a mount namespace, which unshare cannot make here"
        exit 77
    fi
    roots=()
    trap 'rm -rf "${roots[@]}"' EXIT
    # Plants tests/portlist trees (see its README) under $root; device files become FIFOs.
    plant() {
        local kind path rest last=
        while IFS= read -r line; do
            case $line in '' | '#'*) continue ;; '+'*) printf '\n%s' "${line#+}" >>"$last"; continue ;; esac
            kind=${line%% *}
            line=${line#* }
            path=${line%% *}
            rest=${line#"$path"}
            rest=${rest# }
            if [ "$kind" = D ]; then
                mkdir -p "$root$path"
                continue
            fi
            mkdir -p "$(dirname "$root$path")"
            if [ "$kind" = L ]; then
                ln -s "$(realpath -m --relative-to="$(dirname "$root$path")" "$root$rest")" "$root$path"
            elif [ "$kind" = P ] || [[ $path == /dev/* ]]; then
                mkfifo "$root$path"
            else
                printf '%s' "$rest" >"$root$path"
                last=$root$path
            fi
        done <"$trees/$1.tree"
    }
    # list_ports NAME EXPECTED TREE...: --list-ports on a fake system of those trees, mounted over
    # /sys, /dev and /run; the machine's own stay as they are outside the namespace.
    list_ports() {
        local name=$1 expected=$2
        shift 2
        root=$(mktemp -d)
        roots+=("$root")
        mkdir -p "$root/run" "$root/sys" "$root/dev"
        local tree
        for tree in "$@"; do plant "$tree"; done
        run=("${namespace[@]}" sh -c 'mount --make-rprivate / && mount --bind "$0/sys" /sys &&
            mount --bind "$0/dev" /dev && mount --bind "$0/run" /run && exec "$@"' "$root"
            "${as_me[@]}" "$program")
        exact=1
        check "$name" 0 "$expected" "" --list-ports
    }
    program=$1
    by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZ3FB-if00-port0
    list_ports "--list-ports on kernel 6.5 with phantom UARTs and a cable" \
        "COM 1: /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)
       no UART at /dev/ttyS0; the first USB serial adapter
COM 2: /dev/ttyS1
       nothing found (no UART at /dev/ttyS1, no USB serial adapter or other UART left for it); /dev/ttyS1 is tried all the same

Serial ports seen:
  /dev/ttyUSB0 - FT232R USB UART (FTDI, serial A10KZ3FB)
    used for COM 1
    also $by_id
Left out:
  /dev/ttyS0 - no UART behind it (type 0, PORT_UNKNOWN)
  /dev/ttyS1 - no UART behind it (type 0, PORT_UNKNOWN)
  /dev/ttyS2 - no UART behind it (type 0, PORT_UNKNOWN)
  /dev/ttyS3 - no UART behind it (type 0, PORT_UNKNOWN)" k65-phantoms ftdi
    # The device's own words reach the terminal as visible characters: no byte of an escape
    # sequence, no line of its own.
    list_ports "--list-ports with a device naming itself in control sequences" \
        "COM 1: /dev/ttyACM1 - <h1>FORGED␊COM 2: /dev/ttyS1[U+009B]31m� (␛[2J␛]0;owned␇Evil, serial <img src=file:%2Fdev%2Fzero>)
       no UART at /dev/ttyS0; the first USB serial adapter
COM 2: /dev/ttyS1
       nothing found (no UART at /dev/ttyS1, no USB serial adapter or other UART left for it); /dev/ttyS1 is tried all the same

Serial ports seen:
  /dev/ttyACM1 - <h1>FORGED␊COM 2: /dev/ttyS1[U+009B]31m� (␛[2J␛]0;owned␇Evil, serial <img src=file:%2Fdev%2Fzero>)
    used for COM 1" hostile
    # Named pipes where the system keeps regular files: the listing returns and names them.
    list_ports "--list-ports past named pipes" \
        "COM 1: /dev/ttyUSB0 - FTDI
       no UART at /dev/ttyS0; the first USB serial adapter
COM 2: /dev/ttyS4 - 16550A UART
       no UART at /dev/ttyS1, no USB serial adapter left for it; the first other UART COM 1 does not stand for

Serial ports seen:
  /dev/ttyS4 - 16550A UART
    used for COM 2
  /dev/ttyS5 - 16550A UART
    not used: COM 1 and COM 2 stand for other ports
  /dev/ttyUSB0 - FTDI
    used for COM 1
Left out:
  /dev/ttyS0 - cannot tell what it is (no readable type)
Not read (only regular files are):
  /sys/class/tty/ttyS0/type - a named pipe (FIFO)
  /run/udev/data/c188:0 - a named pipe (FIFO)
  /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/product - a named pipe (FIFO)" card fifo
    ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
