#!/usr/bin/env bash
# Counts the calls in the PTX of a user's kernel over the value types,
# compiled as relocatable device code against an installed cuda-backend
# package, without device link-time optimisation. Prints the count; exits 1
# when there is any.
#   bench/device_calls.sh <install prefix> [arch, default 75]
set -euo pipefail
prefix=$1
arch=${2:-75}
here=$(cd "$(dirname "$0")" && pwd)
ptx=$(mktemp --suffix=.ptx)
trap 'rm -f "$ptx"' EXIT
nvcc -std=c++17 -rdc=true -arch="sm_$arch" -DQIRCU_BACKEND_CUDA=1 -I"$prefix/include/zarovedo2" \
    -ptx "$here/user_kernel_value_types.cu" -o "$ptx"
calls=$(grep -c '\bcall\b' "$ptx" || true)
echo "calls in the user kernel: $calls"
[[ "$calls" == 0 ]]
