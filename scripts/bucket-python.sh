#!/usr/bin/env bash
# Prints the path of a Python that can run the test and demo buckets (moto, boto3, botocore,
# flask, cryptography). python3 serves when it has them; otherwise a virtual environment in .venv/ is
# made and filled by pip. Where pip cannot reach a package index, says in one line what is
# missing and how to install it, and fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
modules=(moto flask flask_cors boto3 botocore cryptography)  # moto's S3 behind its own web server

# check PYTHON: its own path when it can import every module, else nothing (one start of
# PYTHON: a version manager's shim can take a second to start).
check() {
  "$1" - "${modules[@]}" <<'PY' 2>/dev/null || true
import importlib.util, sys
if all(importlib.util.find_spec(m) is not None for m in sys.argv[1:]):
    print(sys.executable)
PY
}

for python in python3 "$venv/bin/python3"; do
  command -v "$python" >/dev/null || continue
  found=$(check "$python")
  [[ -n $found ]] && { echo "$found"; exit 0; }
done

# The venv sees the system's packages, so only what is missing there is fetched.
lacking=$(python3 - "${modules[@]}" <<'PY' 2>/dev/null || echo "${modules[*]}"
import importlib.util, sys
print(" ".join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))
PY
)
# pip's names for the modules; the shell would read moto[s3] unquoted as a pattern.
read -ra packages <<<"$(sed -e 's/\bmoto\b/moto[s3]/' -e 's/flask_cors/flask-cors/' <<<"$lacking")"
shown=$(sed -e "s/moto\[s3\]/'moto[s3]'/" <<<"${packages[*]}")
if { [[ -x $venv/bin/python3 ]] || python3 -m venv --system-site-packages "$venv" >/dev/null 2>&1; } &&
   "$venv/bin/python3" -m pip install --disable-pip-version-check --retries 1 --timeout 15 \
     "${packages[@]}" >"$venv/pip.log" 2>&1; then
  "$venv/bin/python3" -c 'import sys; print(sys.executable)'
  exit 0
fi
echo "python3 lacks $lacking, which the test and demo buckets need, and pip could not install them" \
  "(no package index reachable?): install them with \`python3 -m pip install $shown\`" \
  "or point pip at an index (PIP_INDEX_URL), then run this again" >&2
exit 1
