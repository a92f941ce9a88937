# bash completion for kestvpn
_kestvpn() {
    local cur prev words cword
    _init_completion 2>/dev/null || { cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    local commands="connect status disconnect lines profiles settings proxy account forgot-password demo"
    local i cmd="" sub="" store=()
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
            else COMPREPLY=($(compgen -W "userItem certItem twoItem" -- "$cur")); fi
            return ;;
        --method) COMPREPLY=($(compgen -W "singleItem doubleItem doubleCopyItem" -- "$cur")); return ;;
    esac
    local profiles
    profiles() { kestvpn "${store[@]}" profiles list 2>/dev/null; }
    case "$cmd" in
        "") COMPREPLY=($(compgen -W "$commands --store --verbose --version --help" -- "$cur")) ;;
        connect)
            if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "--user --password-stdin --detach --remember --no-remember --help" -- "$cur"));
            else local IFS=$'\n'; COMPREPLY=($(compgen -W "$(profiles)" -- "$cur")); fi ;;
        status) COMPREPLY=($(compgen -W "--watch --json --help" -- "$cur")) ;;
        lines|forgot-password) local IFS=$'\n'; COMPREPLY=($(compgen -W "$(profiles)" -- "$cur")) ;;
        profiles)
            case "$sub" in
                "") COMPREPLY=($(compgen -W "list show add delete import export" -- "$cur")) ;;
                show|delete|export) local IFS=$'\n'; COMPREPLY=($(compgen -W "$(profiles)" -- "$cur")) ;;
                add) COMPREPLY=($(compgen -W "--type --method --timeout --address --cert --cert-password-stdin --pick-line --replace" -- "$cur")) ;;
                import) COMPREPLY=($(compgen -f -W "--replace" -- "$cur")) ;;
            esac ;;
        settings)
            case "$sub" in
                "") COMPREPLY=($(compgen -W "show import export clear trust-anchor" -- "$cur")) ;;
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
