# Sourced by the benchmark scripts: best times a command three
# times and prints its best wall-clock and best CPU (user + system)
# seconds, "WALL CPU". The CPU time is the steadier number on a busy
# machine. The command's output is dropped; its error output too when
# best_quiet is set. The times pass through the file named by best_time.
best() {
    bw= bc_=
    for i in 1 2 3; do
        if [ -n "${best_quiet:-}" ]; then
            /usr/bin/time -f "%e %U %S" -o "${best_time:?}" "$@" >/dev/null 2>&1
        else
            /usr/bin/time -f "%e %U %S" -o "${best_time:?}" "$@" >/dev/null
        fi
        read -r w u s <"$best_time"
        c=$(echo "$u + $s" | bc -l)
        if [ -z "$bw" ] || [ "$(echo "$w < $bw" | bc -l)" = 1 ]; then bw=$w; fi
        if [ -z "$bc_" ] || [ "$(echo "$c < $bc_" | bc -l)" = 1 ]; then bc_=$c; fi
    done
    echo "$bw $bc_"
}
