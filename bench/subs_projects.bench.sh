#!/usr/bin/env bash
# subs_projects over 1,000 projects with 300 KB words each against cat */project.json.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bench/subs_projects_bench build/bench/subs_projects_home
