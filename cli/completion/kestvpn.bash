# SPDX-License-Identifier: Apache-2.0
# bash completion for kestvpn
#
# Profile names come from a settings file that anyone may have written (an
# imported profile, for example): they are data, never shell code. They are
# read line by line with mapfile, matched with a plain prefix test and quoted
# with printf %q, so no name is ever word-expanded and a name with blanks
# completes as one word.

# The profile names that start with the word being completed, quoted.
_kestvpn_profiles() {
    local typed=$1 prefix name
    local -a names=()
    # What the user typed, as the shell will read it (no expansion): a
    # leading quote opens a quoted word, a backslash escapes the next character.
    case $typed in
        \'*) prefix=${typed#\'} ;;
        \"*) prefix=${typed#\"} ;;
        *) prefix=$typed ;;
    esac
    if [[ $typed != \'* ]]; then
        local unescaped="" i
        for ((i = 0; i < ${#prefix}; i++)); do
            if [[ ${prefix:i:1} == \\ ]]; then ((i++)); fi
            unescaped+=${prefix:i:1}
        done
        prefix=$unescaped
    fi
    mapfile -t names < <(command kestvpn "${store[@]}" profiles list 2>/dev/null)
    for name in "${names[@]}"; do
        [[ -n $name && $name == "$prefix"* ]] || continue
        # Inside an opened quote readline completes the text after the quote.
        case $typed in
            \'*) [[ $name == *\'* ]] || COMPREPLY+=("$name") ;;
            \"*) name=${name//\\/\\\\}; name=${name//\$/\\\$}; name=${name//\`/\\\`}; name=${name//\"/\\\"}
                 COMPREPLY+=("$name") ;;
            *) COMPREPLY+=("$(printf '%q' "$name")") ;;
        esac
    done
}

_kestvpn() {
    local cur prev words cword
    _init_completion 2>/dev/null || { cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    local commands="connect status disconnect lines profiles settings proxy account forgot-password diagnose demo"
    local i cmd="" sub="" store=()
    COMPREPLY=()
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --store) store=(--store "${words[i+1]}"); ((i++)); continue ;;
            --store=*) store=("${words[i]}"); continue ;;
            -*) continue ;;
        esac
        if [[ -z $cmd ]]; then cmd="${words[i]}"; elif [[ -z $sub ]]; then sub="${words[i]}"; fi
    done
    case "$prev" in
        --store) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --cert) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --type)
            if [[ $cmd == proxy ]]; then COMPREPLY=($(compgen -W "HTTPS SOCKS" -- "$cur"));
            else COMPREPLY=($(compgen -W "password certificate both" -- "$cur")); fi
            return ;;
        --method) COMPREPLY=($(compgen -W "single best backup" -- "$cur")); return ;;
    esac
    case "$cmd" in
        "") COMPREPLY=($(compgen -W "$commands --store --verbose --version --help" -- "$cur")) ;;
        connect)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--user --password-stdin --detach --remember --no-remember --reconnect --reconnect-timeout --help" -- "$cur"));
            else _kestvpn_profiles "$cur"; fi ;;
        status) COMPREPLY=($(compgen -W "--watch --json --help" -- "$cur")) ;;
        lines)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--json --help" -- "$cur")); else _kestvpn_profiles "$cur"; fi ;;
        forgot-password) _kestvpn_profiles "$cur" ;;
        diagnose)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--output --help" -- "$cur"));
            elif [[ $prev == --output ]]; then COMPREPLY=($(compgen -f -- "$cur"));
            else _kestvpn_profiles "$cur"; fi ;;
        profiles)
            case "$sub" in
                "") COMPREPLY=($(compgen -W "list show add delete import export" -- "$cur")) ;;
                list) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
                show|delete|export)
                    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--json --force" -- "$cur")); else _kestvpn_profiles "$cur"; fi ;;
                add) COMPREPLY=($(compgen -W "--type --method --timeout --address --cert --cert-password-stdin --pick-line --replace" -- "$cur")) ;;
                import) COMPREPLY=($(compgen -f -W "--replace" -- "$cur")) ;;
            esac ;;
        settings)
            case "$sub" in
                "") COMPREPLY=($(compgen -W "show import export clear trust-anchor" -- "$cur")) ;;
                show) COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
                import|trust-anchor) COMPREPLY=($(compgen -f -- "$cur")) ;;
                export) COMPREPLY=($(compgen -d -W "--force" -- "$cur")) ;;
                clear) COMPREPLY=($(compgen -W "--yes" -- "$cur")) ;;
            esac ;;
        proxy)
            case "$sub" in
                "") COMPREPLY=($(compgen -W "set off show" -- "$cur")) ;;
                set) COMPREPLY=($(compgen -W "--type --address --port --ask-credentials" -- "$cur")) ;;
            esac ;;
        account) [[ -z $sub ]] && COMPREPLY=($(compgen -W "password mail phone" -- "$cur")) ;;
    esac
}
complete -F _kestvpn kestvpn
