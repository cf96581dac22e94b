# bash completion for sortwell-cli (loaded by bash-completion): options, the values of --layout,
# --order and --encoding, and file names for the inputs, -o, --exclude and --removed.
# Each option is named once in the option list; one that takes a value also in the case below.

_sortwell_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output | --exclude | --removed)
            _filedir
            return
            ;;
        --temp-dir)
            _filedir -d
            return
            ;;
        --layout)
            COMPREPLY=($(compgen -W 'address address-name-contact address-contact' -- "$cur"))
            return
            ;;
        --order)
            COMPREPLY=($(compgen -W 'random ascending' -- "$cur"))
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W 'auto gbk utf-8' -- "$cur"))
            return
            ;;
        --split | --test-address | --interval | --delete-suffix | --memory-limit | --seed | \
            --key-column | --delimiter)
            # A number or a text of the user's own.
            return
            ;;
        --stats)
            # A format only after "=": "--stats list.txt" names an input.
            if $split; then
                COMPREPLY=($(compgen -W 'text json' -- "$cur"))
                return
            fi
            ;;
        -h | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local options=(
            -o --output
            --layout
            --dedupe
            --order
            --seed
            --split
            --test-address
            --interval
            --exclude
            --delete-suffix
            --drop-invalid
            --encoding
            --memory-limit
            --temp-dir
            --no-clobber
            -q --quiet
            --ignore-case
            --stats
            --csv
            --header
            --key-column
            --delimiter
            --removed
            -h --help
            --version
        )
        COMPREPLY=($(compgen -W '"${options[@]}"' -- "$cur"))
        return
    fi

    # The input lists.
    _filedir
} &&
    complete -F _sortwell_cli sortwell-cli
