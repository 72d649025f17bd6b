# Sourced: korvane_wine_env PREFIX exports what every Wine run of this project uses: the
# prefix, no debug output, no install dialogs for Mono and Gecko, and a UTF-8 locale.
korvane_wine_env() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine names Unix files in the locale's character set: without a UTF-8 locale (none is set
    # on a fresh machine or under env -i) it cannot create a file named in Cyrillic or CJK.
    case "$(locale charmap 2>/dev/null)" in
    UTF-8) ;;
    *) export LC_ALL=C.UTF-8 ;;
    esac
}
