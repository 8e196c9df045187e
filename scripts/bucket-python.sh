#!/usr/bin/env bash
# Prints the path of a Python that can run the test and demo buckets (moto, boto3, botocore,
# cryptography). python3 serves when it has them; otherwise a virtual environment in .venv/ is
# made and filled by pip. Where pip cannot reach a package index, says in one line what is
# missing and how to install it, and fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
modules=(moto boto3 botocore cryptography)

# missing PYTHON: the modules that PYTHON cannot import, one a line.
missing() {
  "$1" - "${modules[@]}" <<'PY' 2>/dev/null || printf '%s\n' "${modules[@]}"
import importlib.util, sys
print("\n".join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))
PY
}

for python in python3 "$venv/bin/python3"; do
  if command -v "$python" >/dev/null && [[ -z $(missing "$python") ]]; then
    "$python" -c 'import sys; print(sys.executable)'
    exit 0
  fi
done

# The venv sees the system's packages, so only what is missing there is fetched.
lacking=$(missing python3 | tr '\n' ' ')
lacking=${lacking% }
packages=${lacking/moto/moto[s3]}
if { [[ -x $venv/bin/python3 ]] || python3 -m venv --system-site-packages "$venv" >/dev/null 2>&1; } &&
   "$venv/bin/python3" -m pip install --disable-pip-version-check --retries 1 --timeout 15 \
     $packages >"$venv/pip.log" 2>&1; then
  "$venv/bin/python3" -c 'import sys; print(sys.executable)'
  exit 0
fi
echo "python3 lacks $lacking, which the test and demo buckets need, and pip could not install them" \
  "(no package index reachable?): install them with \`python3 -m pip install $packages\`" \
  "or point pip at an index (PIP_INDEX_URL), then run this again" >&2
exit 1
