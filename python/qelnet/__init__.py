"""qelnet: QEL Ethernet motion-control cards from Python.

A thin layer over the card library libQELnet (``libQELnet.so.3``), through
ctypes: no compiler needed.  Set ``QELNET_LIBRARY`` to the library file to
use another one than the installed (a build tree's, say)::

    import qelnet
    with qelnet.open_card("qel0", 0) as card:
        card.move_absolute(axis=0, position=1000)

Every failed library call raises ``QelError`` with the library's status and
text; G-code runs raise ``GCodeError``.  Arguments are checked against the
library's ranges before any call: a wrong type raises ``TypeError``, a value
out of range ``ArgumentError``, a ``ValueError`` with the status and text the
library gives such an argument (nothing is cut to fit, nothing is sent).  ``__version__`` is the
library release the package was made with.
"""

import re
from pathlib import Path

from ._library import MAJOR_VERSION, LibraryError, library
from .card import Card, adapter_position, adapters, open_card, scan_cards
from .errors import ArgumentError, QelError, status_text
from .gcode import GCodeError, gcode_error, gcode_error_text, pause_gcode, stop_gcode
from .gcode import translate as translate_gcode
from .health import LinkHealth
from .records import CaptureData, Event, FoundCard, ParamItem, PathState, PathStatus


def _source_tree_version() -> str:
    """The version in the source tree, where the build wrote no _version.py:
    the library header's QEL_VERSION_* lines, the version's one source."""
    header = Path(__file__).resolve().parents[2] / "include" / "qelnet.h"
    try:
        text = header.read_text(encoding="utf-8", errors="replace")
    except OSError:
        return "0+unknown"
    parts = [re.search(rf"^#define QEL_VERSION_{p} (\d+)$", text, re.M) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(m.group(1) for m in parts) if all(parts) else "0+unknown"


try:
    from ._version import __version__
except ImportError:
    __version__ = _source_tree_version()

__all__ = [
    "MAJOR_VERSION", "LibraryError", "library", "library_version",
    "Card", "adapter_position", "adapters", "open_card", "scan_cards",
    "ArgumentError", "QelError", "status_text",
    "GCodeError", "gcode_error", "gcode_error_text", "pause_gcode", "stop_gcode", "translate_gcode",
    "LinkHealth", "CaptureData", "Event", "FoundCard", "ParamItem", "PathState", "PathStatus",
]


def library_version() -> str:
    """The identification text of the loaded library, e.g. ``QELnet 3.0.1``."""
    return (library().QEL_ReserveGInfo(None) or b"").decode("ascii", "replace").strip()
