# Sourced by the scripts: their usage, which is the comment block at the top of each script, the
# check of the options before the operands, and the start and end lines of a long step.

# The comment block after the first line of the script, without its comment marks.
usage() {
  awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"
}

# Ends the script with its usage on standard error and exit status 2.
refuse() {
  echo "scripts/$(basename "$0"): $*" >&2
  usage >&2
  exit 2
}

# For a script whose only options are -h and --help: handles those, and refuses any other option
# that comes before the first operand.
no_options() {
  local arg
  for arg in "$@"; do
    case $arg in
      -h | --help) usage; exit 0 ;;
      -*) refuse "unknown option $arg" ;;
      *) return 0 ;;
    esac
  done
}

# Prints a line when a long, otherwise silent step starts and one when it ends (with the seconds
# it took), and passes on the step's exit status. The step is one command, not a shell function:
# errexit does not reach into a function run as the left side of `||`.
step() {
  local what=$1 start=$SECONDS status=0
  shift
  echo "scripts/$(basename "$0"): $what ..."
  "$@" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "scripts/$(basename "$0"): $what: done in $((SECONDS - start)) s"
  else
    echo "scripts/$(basename "$0"): $what: FAILED after $((SECONDS - start)) s (exit status $status)" >&2
  fi
  return "$status"
}
