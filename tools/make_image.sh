#!/usr/bin/env bash
set -euo pipefail
echo "make image: the image builder is not there yet" >&2
exit 1
