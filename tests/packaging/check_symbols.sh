#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists the dynamic symbols that the library defines and fails on any that is
# not one of the library's own names, is a nested Private class's, or lacks the
# version node $2.
set -euo pipefail
lib=$1
node=$2
allowed='^(YDebug|YException|YJSONElement|YJSONRoot|YThread|YEventHandler|YEventHandlerBase|YNamedPipe|YNamedPipeClient|YNamedPipeConnectionsServer|YDbInitData|YDb|YDbConnection|YDbConnectionPtr|YorvDbSQliteInfo|YorvDbInitData|QSafeSqlQuery|TNV[A-Za-z]*|tnv|YNotificationEntry|YMessageCenterWriter|YDMonitorRuleXmlContentHandler|YWebApi|YWebApiResponse|AppRule|GuiDbInitData|yflush|isLostConnectionError)$'
bad=0
while read -r sym; do
    case "$sym" in _init|_fini|_edata|_end|__bss_start|"$node") continue ;; esac
    if [[ $sym != *"@@$node" ]]; then
        echo "exported without the version node $node: $sym"
        bad=1
    fi
    sym=${sym%@@"$node"}
    # AddressSanitizer marks each exported variable with a symbol of its own;
    # the variable's name after the prefix must pass like any other.
    if [[ $sym == __odr_asan.* ]]; then
        sym=$(c++filt "${sym#__odr_asan.}")
    fi
    name=$sym
    for prefix in 'typeinfo name for ' 'typeinfo for ' 'vtable for ' 'non-virtual thunk to ' 'virtual thunk to ' 'guard variable for '; do
        name=${name#"$prefix"}
    done
    head=${name%%(*}
    head=${head%%::*}
    head=${head%% *}
    # Internal types in a signature mark a member no host can call.
    if ! [[ $head =~ $allowed ]] || [[ $name == *::Private::* || $name == *TNVPrivate::* ]]; then
        echo "unexpected exported symbol: $sym"
        bad=1
    fi
done < <(nm -D --defined-only "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' | c++filt)
exit $bad
