# shellcheck shell=sh
# Sourced by quarnel-nightly-scan and quarnel-watch, which both scan what /etc/quarnel/nightly.conf
# sets: its FOLDER= and OPTION= lines (quarnel-scan(1) FILES), then the folder list of earlier
# packages. The file is read line by line, never run as shell code: it is root's scan, and a
# stray $(...) in a path must stay a path.
#
# read_nightly_conf reads $conf (a missing file sets nothing) and $legacy. A line it cannot read
# stops the script before the scan (exit 2), "$me: $conf:LINE: what to write instead" on standard
# error; without a folder it says "not configured" and exits 0, so that a fresh install fails
# nothing. Otherwise it sets
#   conf_options       the options' arguments in the order written, each quoted for eval
#   conf_folders       the folders in the order written, each quoted for eval
#   conf_folder_count  how many folders
#   conf_known_good    the --known-good list named last, or empty
# and the script takes the arguments with: eval "set -- \"\$@\" $conf_options".

conf_blank=" $(printf '\t')"

conf_refuse() {  # conf_refuse LINE_NO WHAT
  echo "$me: $conf:$1: $2" >&2
  exit 2
}

conf_add() {  # conf_add VARIABLE WORD: WORD, single-quoted for eval, after VARIABLE's words
  conf_rest=$2
  conf_quoted=
  while :; do
    case $conf_rest in
      *\'*)
        conf_quoted="$conf_quoted${conf_rest%%\'*}'\\''"
        conf_rest=${conf_rest#*\'}
        ;;
      *) break ;;
    esac
  done
  eval "$1=\"\$$1 '\$conf_quoted\$conf_rest'\""
}

conf_option() {  # conf_option LINE_NO VALUE: VALUE, an OPTION= line's, as the scan's arguments
  # The first word is the option, the rest (spaces and all) its value: a long option gets it
  # after "=", so that a value on an option that takes none is refused by quarnel-scan rather
  # than scanned as a folder.
  conf_name=${2%%[$conf_blank]*}
  conf_value=${2#"$conf_name"}
  conf_value=${conf_value#"${conf_value%%[!$conf_blank]*}"}
  [ "$conf_name" != - ] && [ "$conf_name" != -- ] ||
    conf_refuse "$1" "$conf_name is not an option: a folder goes in a FOLDER= line"
  case $conf_name in
    *=*) conf_add conf_options "$2" ;;
    --*) conf_add conf_options "$conf_name${conf_value:+=$conf_value}" ;;
    *)
      conf_add conf_options "$conf_name"
      [ -z "$conf_value" ] || conf_add conf_options "$conf_value"
      ;;
  esac
  case $conf_name in
    --known-good=*) conf_known_good=${2#--known-good=} ;;
    --known-good) conf_known_good=$conf_value ;;
  esac
}

conf_line() {  # conf_line LINE_NO LINE
  case $2 in
    '' | '#'*) ;;
    FOLDER=/*)
      conf_add conf_folders "${2#FOLDER=}"
      conf_folder_count=$((conf_folder_count + 1))
      ;;
    FOLDER=)
      conf_refuse "$1" "FOLDER= names no folder: write FOLDER=/var/www" ;;
    FOLDER=*)
      conf_refuse "$1" "not an absolute path: write FOLDER=/${2#FOLDER=}" ;;
    OPTION=-*)
      conf_option "$1" "${2#OPTION=}" ;;
    OPTION=*)
      conf_refuse "$1" "an option starts with -: write OPTION=--NAME VALUE, or FOLDER=${2#OPTION=} for a folder" ;;
    [$conf_blank]*)
      conf_refuse "$1" "a setting starts the line: write ${2#"${2%%[!$conf_blank]*}"}" ;;
    *)
      # A mistyped line would silently scan less: refuse it.
      conf_refuse "$1" "not FOLDER=PATH or OPTION=--NAME [VALUE]: $2" ;;
  esac
}

read_nightly_conf() {
  conf_options=
  conf_folders=
  conf_folder_count=0
  conf_known_good=
  if [ -f "$conf" ]; then
    conf_line_no=0
    while IFS= read -r conf_text || [ -n "$conf_text" ]; do
      conf_line_no=$((conf_line_no + 1))
      conf_line "$conf_line_no" "$conf_text"
    done <"$conf"
  fi
  # The folder list of earlier packages, one folder a line, still read where it is left.
  if [ -f "$legacy" ]; then
    while IFS= read -r conf_text || [ -n "$conf_text" ]; do
      case $conf_text in
        '' | '#'*) ;;
        *)
          conf_add conf_folders "$conf_text"
          conf_folder_count=$((conf_folder_count + 1))
          ;;
      esac
    done <"$legacy"
  fi
  if [ "$conf_folder_count" -eq 0 ]; then
    echo "$me: not configured: no FOLDER= line in $conf" >&2
    exit 0
  fi
}
