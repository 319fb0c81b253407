# Sourced by the build scripts. show_progress PREFIX reads a build's output (ninja's
# [done/total] lines) and prints the compiler's progress in steps of 10 %, so a
# first build on a fresh machine (several minutes) is not silent.
show_progress() {
  local prefix=$1 line done_steps total percent shown=-1 start=$SECONDS
  while IFS= read -r line; do
    if [[ $line =~ \[([0-9]+)/([0-9]+)\] ]]; then
      done_steps=${BASH_REMATCH[1]}
      total=${BASH_REMATCH[2]}
      percent=$((done_steps * 100 / total / 10 * 10))
      if ((percent != shown)); then
        echo "$prefix:   built $done_steps of $total steps ($percent %, $((SECONDS - start))s)"
        shown=$percent
      fi
    fi
  done
}
