# bash completion for tessaly-pkg: commands, options and package ids.
# Commands and options come from the tool's own help, so they are always those of the tool
# installed; package ids from the server root given with --root, or TESSALY_ROOT.

# The left column of the rows of one section of a help text: _tessaly_pkg_rows TOOL SECTION
# [COMMAND WORDS...]. Rows are "  NAME  text"; a name longer than the column stands alone.
_tessaly_pkg_rows() {
    local tool=$1 section=$2
    shift 2
    "$tool" "$@" --help 2>/dev/null | awk -v section="$section" '
        index($0, section) == 1 { inside = 1; next }
        inside && /^$/ { exit }
        inside && /^  [^ ]/ {
            name = substr($0, 3)
            sub(/   .*$/, "", name)  # the text column begins after two blanks or more
            sub(/  [^ ].*$/, "", name)
            print name
        }'
}

# Offers the words of standard input (one per line) that begin with the text typed so far, each
# quoted for the command line. Words are compared as plain text and never expanded: a package
# folder named "$(cmd)", "`cmd`", "${HOME}", "*" or with blanks is offered as those characters,
# and inserting it runs nothing. (compgen -W would expand each word.)
_tessaly_pkg_offer() {
    local cur=$1 word
    # The word as typed may be quoted or escaped already; ids hold no backslash.
    cur=${cur#[\'\"]}
    cur=${cur//\\/}
    COMPREPLY=()
    while IFS= read -r word; do
        [[ -n $word && $word == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$word")")
    done
}

_tessaly_pkg() {
    local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    case "$prev" in
    --root | --html)
        _tessaly_pkg_offer "$cur" < <(compgen -d -- "$cur")
        return
        ;;
    --drive | --nested | --format | --lock-timeout | --command-timeout | --since) return ;;
    --state)
        _tessaly_pkg_offer "$cur" <<<$'active\nembedded\ninstalled\nuninstalled\nall'
        return
        ;;
    esac

    local names
    names=$(_tessaly_pkg_rows "$tool" "Commands:")
    # What the line holds so far: the root, the command (one or two words), its arguments.
    local root=${TESSALY_ROOT:-} command="" group="" args=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case "$word" in
        --root=*) root=${word#--root=}; continue ;;
        --root) root=${COMP_WORDS[i + 1]}; ((i++)); continue ;;
        --drive | --state | --nested | --package | --html | --format | --lock-timeout | --command-timeout | --since) ((i++)); continue ;;
        -*) continue ;;
        esac
        if [[ -n $command ]]; then
            ((args++))
        elif [[ -n $group ]]; then
            command="$group $word"
        elif grep -qxF -- "$word" <<<"$names"; then
            command=$word
        else
            group=$word
        fi
    done

    # The command's words as separate arguments, split at blanks only (never globbed).
    local -a commandWords=()
    read -r -a commandWords <<<"$command"

    if [[ $cur == -* ]]; then
        local options
        options=$(_tessaly_pkg_rows "$tool" "Global options" | awk '{ sub(/,$/, "", $1); print $1 }')
        options+=$'\n--help'
        if [[ -n $command ]]; then
            options+=$'\n'$(_tessaly_pkg_rows "$tool" "Options:" "${commandWords[@]}" | awk '{ print $1 }')
        fi
        _tessaly_pkg_offer "$cur" <<<"$options"
        return
    fi

    if [[ -z $command ]]; then
        local words
        if [[ -n $group ]]; then
            words=$(awk -v g="$group" '$1 == g && NF == 2 { print $2 }' <<<"$names")
        else
            words=$(awk '{ print $1 }' <<<"$names" | sort -u)
        fi
        _tessaly_pkg_offer "$cur" <<<"$words"
        return
    fi

    # Package ids: the value of --package, and the ID arguments of the usage lines.
    if [[ $prev != --package ]]; then
        local usage
        usage=$("$tool" "${commandWords[@]}" --help 2>/dev/null | awk 'NR == 1 { print }')
        usage=${usage#*" $command"}
        read -r -a placeholders <<<"$usage"
        local wanted=${placeholders[args]:-}
        local last=$((${#placeholders[@]} - 1))
        [[ $last -ge 0 && $args -gt $last && ${placeholders[last]} == *"...]" ]] &&
            wanted=${placeholders[last]}
        [[ $wanted == ID || $wanted == "[ID...]" ]] || return
    fi
    [[ -n $root ]] || return
    local ids
    ids=$("$tool" --root "$root" list --state all 2>/dev/null)
    _tessaly_pkg_offer "$cur" <<<"$ids"
}

complete -F _tessaly_pkg tessaly-pkg
