# Bash completion for flowctl.
#
# Commands and their options come from flowctl's own help when the tool
# runs (so commands added later complete too), from the lists below when it
# does not. Option values given as {a,b,c} in the help complete as a, b, c;
# addresses complete from `flowctl list` against the naming service named on
# the line (--naming) or by TAVRIN_NAMING, within two seconds.

_flowctl_commands="list show graph connect disconnect inject echo hz bw delay record replay
  apply up down activate deactivate reset exit keys dashboard foxglove param"
_flowctl_global_options="--help --naming --timeout --endpoint --security --identity --version"

# Options of one command: from its help, or the fallback list.
_flowctl_options() {
  local tool=$1 cmd=$2 help
  help=$("$tool" "$cmd" --help 2>/dev/null)
  if [[ -n $help ]]; then
    printf '%s\n' "$help" | grep -oE '^ +(-[A-Za-z],)?--[a-z][a-z-]*' |
      sed -E 's/^ +//; s/,/ /'
    return
  fi
  case $cmd in
    list) echo "-l --long --format" ;;
    show) echo "--format" ;;
    connect) echo "--flow --subscription --rate --property --inport-ref --outport-ref --bare --name" ;;
    disconnect) echo "--all" ;;
    inject) echo "--count --rate --from" ;;
    echo) echo "-n --count --once --format --pull --subscription --rate" ;;
    hz | bw | delay) echo "--window --reports --subscription --format" ;;
    record) echo "-n --count --duration --subscription" ;;
    replay) echo "--rate" ;;
  esac
}

# The values an option takes, when its help lists them as {a,b,c}.
_flowctl_values() {
  local tool=$1 cmd=$2 option=$3
  "$tool" ${cmd:+"$cmd"} --help 2>/dev/null |
    grep -E "(^| |,)${option}( |$)" | grep -oE '\{[^}]*\}' | head -n 1 | tr -d '{}' | tr ',' ' '
}

_flowctl() {
  local cur prev tool cmd="" naming="" i word
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  tool=${COMP_WORDS[0]}
  command -v "$tool" >/dev/null 2>&1 || tool=flowctl

  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --naming) naming=${COMP_WORDS[i + 1]}; ((i++)) ;;
      --timeout | --endpoint) ((i++)) ;;
      -*) ;;
      *) if [[ -z $cmd ]]; then cmd=$word; fi ;;
    esac
  done

  case $prev in
    --from | --output | -o)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --security)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --naming | --timeout | --endpoint | --identity | --allow | --days | --property | --inport-ref | --outport-ref | --name | \
      --window | --reports | --count | -n | --rate | --duration)
      return
      ;;
    --*)
      local values
      values=$(_flowctl_values "$tool" "$cmd" "$prev")
      if [[ -n $values ]]; then
        COMPREPLY=($(compgen -W "$values" -- "$cur"))
        return
      fi
      ;;
  esac

  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$_flowctl_global_options" -- "$cur"))
    else
      local commands
      commands=$("$tool" --help 2>/dev/null | sed -n '/^Subcommands:/,/^$/p' |
        grep -oE '^  [a-z][a-z-]*' | tr -d ' ')
      COMPREPLY=($(compgen -W "${commands:-$_flowctl_commands}" -- "$cur"))
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_flowctl_options "$tool" "$cmd") $_flowctl_global_options" -- "$cur"))
    return
  fi

  # param takes what it does first: list, get, set or dump.
  if [[ $cmd == param && $prev == param ]]; then
    COMPREPLY=($(compgen -W "list get set dump" -- "$cur"))
    return
  fi

  # The first positional of record and replay is a file.
  if [[ $cmd == record || $cmd == replay ]]; then
    local positionals=0
    for ((i = 1; i < COMP_CWORD; i++)); do
      [[ ${COMP_WORDS[i]} == "$cmd" ]] && { positionals=0; continue; }
      [[ ${COMP_WORDS[i]} != -* ]] && ((positionals++))
    done
    if ((positionals == 0)); then
      COMPREPLY=($(compgen -f -- "$cur"))
      return
    fi
  fi

  # Addresses, from the naming service. Bash splits words at ':' by
  # default, so what is completed is the part after the last ':'.
  local addresses
  addresses=$(timeout 2 "$tool" ${naming:+--naming "$naming"} --timeout 1000 list 2>/dev/null)
  local line=${COMP_LINE:0:COMP_POINT} whole=${line##* }
  COMPREPLY=($(compgen -W "$addresses" -- "$whole"))
  if [[ $whole == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local prefix=${whole%"${whole##*:}"} k
    for k in "${!COMPREPLY[@]}"; do COMPREPLY[k]=${COMPREPLY[k]#"$prefix"}; done
  fi
}

complete -o default -F _flowctl flowctl
