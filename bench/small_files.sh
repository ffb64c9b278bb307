# Sourced by the scripts that time a folder of small files:
# `small_files BIN DIR COUNT` writes DIR/msg-NNNNNN.fields, COUNT messages
# taken in turn from every corpus of BIN/fields_bench --list (an equal
# run of each), each cut after its last whole line within 2 KB and
# closed; `messages_of BIN SHAPE MB` writes a corpus' messages without
# what comes before the first and after the last (the root's tags, a
# declaration).
messages_of() { "$1/fields_bench" --emit="$2" --corpus_mb="$3" | sed -n '/^<message>/,/^<\/message>/p'; }

small_files() {
  local bin="$1" dir="$2" files="$3" shapes k per_shape
  shapes=($("$bin/fields_bench" --list | cut -f1))
  per_shape=$(( (files + ${#shapes[@]} - 1) / ${#shapes[@]} ))
  mkdir -p "$dir"
  for ((k = 0; k < ${#shapes[@]}; k++)); do
    messages_of "$bin" "${shapes[k]}" $(( per_shape * 8 / 1024 + 1 )) |
      awk -v dir="$dir" -v first=$(( k * per_shape )) -v per="$per_shape" -v want="$files" '
        /^<message>/ { body = ""; size = 0 }
        /^<\/message>/ {
          if (n < per && first + n < want) {
            name = sprintf("%s/msg-%06d.fields", dir, first + n)
            printf "%s%s\n", body, $0 > name
            close(name)
          }
          n++
          next
        }
        { line = $0 "\n"; if (size + length(line) + 12 <= 2048) { body = body line; size += length(line) } }'
  done
}
