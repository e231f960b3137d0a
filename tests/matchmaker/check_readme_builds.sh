#!/usr/bin/env bash
# check_readme_builds.sh README: in each section of the README, a program
# that a command line runs from a build folder is built by a build line of
# that section (`cmake --build FOLDER` without --target, or naming it).
set -u
readme=$1
failures=0
section="" built=()
while IFS= read -r line; do
  if [[ "$line" == "## "* ]]; then
    section=${line#"## "} built=()
    continue
  fi
  [[ "$line" == "    "* ]] || continue
  read -ra words <<< "$line"
  if [ "${words[0]:-}" = cmake ] && [ "${words[1]:-}" = --build ]; then
    folder=${words[2]%/}
    targets=()
    for ((i = 3; i < ${#words[@]}; ++i)); do
      [ "${words[i]}" = --target ] || continue
      for ((j = i + 1; j < ${#words[@]}; ++j)); do
        [[ "${words[j]}" == -* ]] && break
        targets+=("${words[j]}")
      done
    done
    if [ ${#targets[@]} -eq 0 ]; then
      built+=("$folder/*")
    else
      for target in "${targets[@]}"; do built+=("$folder/$target"); done
    fi
    continue
  fi
  program=${words[0]:-}
  [[ "$program" == build/*/* ]] || continue
  folder=${program#build/} folder=build/${folder%%/*}
  ok=0
  for entry in "${built[@]}"; do
    if [ "$entry" = "$folder/*" ] || [ "$entry" = "$folder/$(basename "$program")" ]; then ok=1; fi
  done
  [ $ok -eq 1 ] || { echo "\"$section\" runs $program, which none of its build lines builds"; failures=$((failures + 1)); }
done < "$readme"
[ $failures -eq 0 ] || exit 1
echo "README build lines checked"
