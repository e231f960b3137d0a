#!/usr/bin/env bash
# A game's build finds the header and the library through pkg-config.
set -eu
# check_pkg_config.sh PCDIR SOURCE OUT [PACKAGE [MORE_SOURCES...]]
pcdir=$1 source=$2 out=$3
package=${4:-lobbylink}
more=("${@:5}")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs "$package")
cc -std=c99 -Wall -Wextra -Werror "$source" "${more[@]}" $flags -o "$out"
# It starts and reports its usage without the library's help.
"$out" 2>/dev/null && exit 1
[ $? -eq 2 ]
echo "built with: $flags"
