"""qelnet: QEL Ethernet motion-control cards from Python.

A thin layer over the card library libQELnet (``libQELnet.so.3``), through
ctypes: no compiler needed.  Set ``QELNET_LIBRARY`` to the library file to
use another one than the installed (a build tree's, say)::

    import qelnet
    with qelnet.open_card("qel0", 0) as card:
        card.move_absolute(axis=0, position=1000)

Every failed library call raises ``QelError`` with the library's status and
text; G-code runs raise ``GCodeError``.
"""

from ._library import MAJOR_VERSION, LibraryError, library
from .card import Card, adapter_position, adapters, open_card, scan_cards
from .errors import QelError, status_text
from .gcode import GCodeError, gcode_error, pause_gcode, stop_gcode
from .health import LinkHealth
from .records import CaptureData, Event, FoundCard, ParamItem

__version__ = "3.0.0"

__all__ = [
    "MAJOR_VERSION", "LibraryError", "library", "library_version",
    "Card", "adapter_position", "adapters", "open_card", "scan_cards",
    "QelError", "status_text",
    "GCodeError", "gcode_error", "pause_gcode", "stop_gcode",
    "LinkHealth", "CaptureData", "Event", "FoundCard", "ParamItem",
]


def library_version() -> str:
    """The identification text of the loaded library, e.g. ``QELnet 3.0.1``."""
    return (library().QEL_ReserveGInfo(None) or b"").decode("ascii", "replace").strip()
