#!/usr/bin/env bash
# Sets up, installs the package and computes a spectrum from the sample
# database in data/: an LTE plasma of Fe, Ca, Mg and Na seen by a generic
# spectrometer; prints the strongest peaks. PLUMORA_SKIP_INSTALL=1 skips the
# set-up and uses whatever _plumora Python finds (e.g. PYTHONPATH=build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${PLUMORA_SKIP_INSTALL:-0}" != 1 ]; then
    bash scripts/setup.sh
    python3 -m pip install --quiet --disable-pip-version-check --no-build-isolation .
fi
python3 - <<'PY'
import numpy as np

import plumora

plumora.set_database_path("data")
plumora.load_databases()

model = plumora.LTEModel({"Fe": 0.5, "Ca": 0.2, "Mg": 0.2, "Na": 0.1}, 10000.0, 1e23, 1e-3)
instrument = plumora.GenericSpectrometer(0.05, 0.01)
wavelengths = np.linspace(200, 900, 5000)
spectrum = instrument.calculate_spectrum(wavelengths, model)

peaks = np.flatnonzero((spectrum[1:-1] > spectrum[:-2]) & (spectrum[1:-1] >= spectrum[2:])) + 1
strongest = peaks[np.argsort(spectrum[peaks])[::-1][:8]]
print(f"Spectrum of {model.element_ratio} at {model.temperature:.0f} K, "
      f"{wavelengths.size} points from 200 to 900 nm; strongest peaks:")
for i in sorted(strongest):
    print(f"  {wavelengths[i]:7.2f} nm  {spectrum[i] / spectrum[strongest[0]]:6.3f}")
PY
