"""Plumora: laser-induced plasma emission spectra, simulated and fitted."""

import _plumora
from _plumora import *  # noqa: F401,F403

__version__ = _plumora.__version__
__all__ = [name for name in dir(_plumora) if not name.startswith("_")]
