#!/usr/bin/env bash
# The manual page and the bash and zsh completions of sortwell-cli against the program itself:
# every option that --help lists is documented and completed, the value lists agree, and the
# bash completion offers the right words for options, values and file names.
# usage: cli_docs_test.sh SORTWELL_CLI SOURCE_DIR
set -uo pipefail
cli=$1
src=$2
man_page=$src/man/sortwell-cli.1.in
bash_completion=$src/completion/sortwell-cli.bash
zsh_completion=$src/completion/_sortwell-cli

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

help=$("$cli" --help) || { echo "sortwell-cli --help failed" >&2; exit 1; }
# The option lines of --help: "  -o,--output TEXT ..." and "  --layout TEXT:{a,b,c}".
mapfile -t options < <(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help" | tr ',' '\n')
[ ${#options[@]} -gt 10 ] || { echo "cannot read the options from --help" >&2; exit 1; }

for option in "${options[@]}"; do
    escaped=${option//-/\\\\-}
    grep -Eq "^\.(B|BI|BR)? ?.*(^| |\\\\f[BP])$escaped( |\"|$)" "$man_page" ||
        fail "the manual page does not describe $option"
    grep -Eq "(^|[ (])$option( |\)|$)" "$bash_completion" || fail "the bash completion lacks $option"
    grep -Eq "(^|[{,')])$option[]=+[,}]" "$zsh_completion" || fail "the zsh completion lacks $option"
done

# Options with a fixed set of values: the same set in --help and in both completions.
while read -r option values; do
    want=$(tr ',' '\n' <<<"$values" | sort | xargs)
    bash_values=$(sed -n "/^ *$option)/,/;;/s/.*-W '\([^']*\)'.*/\1/p" "$bash_completion" |
        tr ' ' '\n' | sort | xargs)
    [ "$bash_values" = "$want" ] || fail "bash completes $option with \"$bash_values\", not \"$want\""
    zsh_values=$(sed -n "s/.*'$option=\[[^]]*\]:[^:]*:(\([^)]*\)).*/\1/p" "$zsh_completion" |
        tr ' ' '\n' | sort | xargs)
    [ "$zsh_values" = "$want" ] || fail "zsh completes $option with \"$zsh_values\", not \"$want\""
done < <(sed -n 's/^  \(--[a-z-]*\) [A-Z]*:{\([^}]*\)}.*/\1 \2/p' <<<"$help")

# Every exit status is in --help, in the manual's EXIT STATUS and in the README.
exit_statuses=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /s/^\.B \([0-9][0-9]*\)$/\1/p' "$man_page" | xargs)
[ "$exit_statuses" = "0 1 2 3 130 143" ] || fail "the manual lists the exit statuses \"$exit_statuses\""
for status in $exit_statuses; do
    grep -Eq "(^|[ ;(])$status[ ;)]" <<<"$help" || fail "--help does not name exit status $status"
    grep -Eq "^\| *\`?$status\`? *\|" "$src/README.md" || fail "the README does not list exit status $status"
done

# --split counts lines, test lines included, and every text says so alike.
grep -Eq -- "^  --split N +N lines a file, test lines included" <<<"$help" ||
    fail "--help does not say that --split N counts lines, test lines included"
for doc in "$man_page" "$src/README.md" "$zsh_completion"; do
    grep -q "lines a file, test lines included" "$doc" ||
        fail "$(basename "$doc") does not say that --split N counts lines, test lines included"
    ! grep -qi "records a file" "$doc" || fail "$(basename "$doc") says --split counts records"
done

zsh -n "$zsh_completion" || fail "the zsh completion does not parse"

# --- bash completion at work -------------------------------------------------------------------
source /usr/share/bash-completion/bash_completion
source "$bash_completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch list1.txt list2.txt out.txt
mkdir outdir

# Completes the end of a command line, split into words as bash does ("=" a word of its own).
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _sortwell_cli sortwell-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | xargs
}

all_options=$(printf '%s\n' "${options[@]}" | sort | xargs)
while IFS='|' read -r words want; do
    got=$(complete_line "sortwell-cli $words")
    [ "$got" = "$want" ] || fail "completing \"sortwell-cli $words\": \"$got\", not \"$want\""
done <<EOF_CASES
-|$all_options
--lay|--layout
--layout |address address-contact address-name-contact
--layout=address-|address-contact address-name-contact
--order a|ascending
--encoding |auto gbk utf-8
-o o|out.txt outdir
--output=|list1.txt list2.txt out.txt outdir
--exclude l|list1.txt list2.txt
--dedupe l|list1.txt list2.txt
--split |
--seed |
--no-clobber l|list1.txt list2.txt
--test-address |
--stats=j|json
--stats l|list1.txt list2.txt
EOF_CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "manual page and completions agree with sortwell-cli --help (${#options[@]} option names)"
