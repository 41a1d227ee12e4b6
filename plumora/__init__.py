"""Plumora: laser-induced plasma emission spectra, simulated and fitted."""

import _plumora
from _plumora import *  # noqa: F401,F403

__version__ = "0.0.0.dev0"  # the distribution's version too: pyproject.toml reads it here
__all__ = [name for name in dir(_plumora) if not name.startswith("_")]
