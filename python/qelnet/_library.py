"""Finding and loading libQELnet, and the C prototypes of its functions.

The library is looked up the way the dynamic loader looks it up
(``libQELnet.so.3``), unless the environment variable ``QELNET_LIBRARY``
names the file to load (a build tree's ``lib/libQELnet.so``, say).  A
library of another major version is refused.
"""

from __future__ import annotations

import ctypes
import os
import re
import threading
from typing import Optional

#: The major version this package speaks to; it is part of the soname.
MAJOR_VERSION = 3
#: The file the dynamic loader is asked for when QELNET_LIBRARY is not set.
SONAME = f"libQELnet.so.{MAJOR_VERSION}"
#: The environment variable that names the library file to load instead.
LIBRARY_VARIABLE = "QELNET_LIBRARY"

ADAPTER_NAME_SLOT = 256
CARD_IDS = 64

c_handle = ctypes.c_void_p
i16, u16, i32, u32, i64, u8 = (ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32,
                               ctypes.c_uint32, ctypes.c_int64, ctypes.c_uint8)
P = ctypes.POINTER


class LibraryError(ImportError):
    """The library cannot be found, or it is not one this package can use."""


class ParamItemC(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("address", i16), ("axis", u16), ("width", u16), ("value", i64)]


class LineNRecordC(ctypes.Structure):
    _fields_ = [("count", i32), ("pos", i32 * 16)]


class LineNWithVelRecordC(ctypes.Structure):
    _fields_ = [("vel", i32), ("endVel", i32), ("count", i32), ("pos", i32 * 16)]


class ArcLineRecordC(ctypes.Structure):
    _fields_ = [("count", i32), ("pos", i32 * 16), ("centre0", i32), ("centre1", i32), ("dir", i32)]


class ArcLineWithVelRecordC(ctypes.Structure):
    _fields_ = [("vel", i32), ("endVel", i32), ("count", i32), ("pos", i32 * 16),
                ("centre0", i32), ("centre1", i32), ("dir", i32)]


class EventRecordC(ctypes.Structure):
    _fields_ = [("kind", i16), ("cond", i16), ("param1", i16), ("axis1", i16), ("value", i64),
                ("param2", i16), ("axis2", i16)]


class FoundCardC(ctypes.Structure):
    _fields_ = [("cardID", i32), ("model", u16), ("firmware", u16)]


class PlannedBlockC(ctypes.Structure):
    _fields_ = [("vel", ctypes.c_double), ("endVel", ctypes.c_double), ("acc", ctypes.c_double)]


#: Card axes a path status holds.
PATH_AXES = 16


class PathStatusC(ctypes.Structure):
    _fields_ = [("position", i64 * PATH_AXES), ("axisCount", i32), ("state", i32), ("feedOverride", i32),
                ("reserved", i32), ("segmentsDone", ctypes.c_uint64), ("underruns", ctypes.c_uint64)]


#: Statuses a link health record counts calls for.
LINK_STATUS_SLOTS = 32


class LinkHealthC(ctypes.Structure):
    _fields_ = [
        ("size", u32), ("reserved", u32),
        ("exchanges", ctypes.c_uint64),
        ("resendNoReply", ctypes.c_uint64), ("resendBadChecksum", ctypes.c_uint64),
        ("resendWrongSequence", ctypes.c_uint64), ("resendStatusBit0", ctypes.c_uint64),
        ("resendStatusBit2", ctypes.c_uint64),
        ("foreignFrames", ctypes.c_uint64), ("staleReplies", ctypes.c_uint64),
        ("badHeaderFrames", ctypes.c_uint64),
        ("failedByStatus", ctypes.c_uint64 * LINK_STATUS_SLOTS),
        ("rttCount", ctypes.c_uint64),
        ("rttMinUs", u32), ("rttMedianUs", u32), ("rttP99Us", u32), ("rttMaxUs", u32),
        ("otherExchangeReplies", ctypes.c_uint64), ("lineReleases", ctypes.c_uint64),
    ]


# name: (result type, argument types).  Functions missing from the library
# (an older 3.x without an extension) are left out; the wrappers say so when
# they are called.
_PROTOTYPES = {
    "QEL_FindNetCard": (i32, [ctypes.c_char_p, P(i32)]),
    "QEL_Open": (i32, [P(c_handle), i32, i32]),
    "QEL_OpenUsePassword": (i32, [P(c_handle), i32, i32, ctypes.c_char_p]),
    "QEL_Close": (i32, [c_handle]),
    "QEL_ReserveGInfo": (ctypes.c_char_p, [c_handle]),
    "QEL_SetMulParam": (i32, [c_handle, P(ParamItemC), i32, i32]),
    "QEL_SetParam16": (i32, [c_handle, i32, u16, i32, i32]),
    "QEL_SetParam32": (i32, [c_handle, i32, i32, i32, i32]),
    "QEL_SetParam48": (i32, [c_handle, i32, i64, i32, i32]),
    "QEL_ORXORParam": (i32, [c_handle, i32, u16, u16, i32, i32]),
    "QEL_SetParamBit": (i32, [c_handle, i32, i32, i32, i32, i32]),
    "QEL_TurnParamBit": (i32, [c_handle, i32, i32, i32, i32]),
    "QEL_GetMulParam": (i32, [c_handle, P(ParamItemC), i32]),
    "QEL_GetParam16": (i32, [c_handle, i32, P(u16), i32]),
    "QEL_GetParam32": (i32, [c_handle, i32, P(i32), i32]),
    "QEL_GetParam48": (i32, [c_handle, i32, P(i64), i32]),
    "QEL_GetParamBit": (i32, [c_handle, i32, P(u16), i32, i32]),
    "QEL_WaitParamMask": (i32, [c_handle, i32, u16, u16, u32, i32, i32]),
    "QEL_WaitParam": (i32, [c_handle, i32, u16, u32, i32, i32]),
    "QEL_WaitTime": (i32, [c_handle, u32, i32]),
    "QEL_WaitParamBit": (i32, [c_handle, i32, i32, i32, u32, i32, i32]),
    "QEL_MoveAbsolute": (i32, [c_handle, i32, i32, i32]),
    "QEL_MoveRelative": (i32, [c_handle, i32, i32, i32]),
    "QEL_MoveSuperimposed": (i32, [c_handle, i32, i32, i32]),
    "QEL_Phasing": (i32, [c_handle, i32, i32, i32]),
    "QEL_MoveVelocity": (i32, [c_handle, i32, i32, i32]),
    "QEL_HomeSwitch1": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeSwitch2": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeSwitch3": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeSwitchIndex1": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeSwitchIndex2": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeSwitchIndex3": (i32, [c_handle, i16, i16, i16, i32, i32]),
    "QEL_HomeIndex": (i32, [c_handle, i16, i16, i32, i32]),
    "QEL_GearFree": (i32, [c_handle, ctypes.c_double, i32, i32, i32, i32]),
    "QEL_GearInDist": (i32, [c_handle, ctypes.c_double, i32, i32, i32, i32, i32, i32, i32]),
    "QEL_GearInTime": (i32, [c_handle, ctypes.c_double, i32, i32, i32, i32, i32]),
    "QEL_HandWheel": (i32, [c_handle, ctypes.c_double, i32, i32, i32]),
    "QEL_MoveInTime": (i32, [c_handle, i32, i32, i32, i32]),
    "QEL_MoveInDist": (i32, [c_handle, i32, i32, i32, i32, i32]),
    "QEL_TgvelInTime": (i32, [c_handle, i32, i32, i32, i32]),
    "QEL_TgvelInDist": (i32, [c_handle, i32, i32, i32, i32, i32]),
    "QEL_AddLineN": (i32, [c_handle, P(LineNRecordC), i32]),
    "QEL_AddLineNWithVel": (i32, [c_handle, P(LineNWithVelRecordC), i32]),
    "QEL_AddArcLine": (i32, [c_handle, P(ArcLineRecordC), i32]),
    "QEL_AddArcLineWithVel": (i32, [c_handle, P(ArcLineWithVelRecordC), i32]),
    "QEL_AddArc": (i32, [c_handle, i32, i32, i32, i32, i32, i32]),
    "QEL_AddArcWithVel": (i32, [c_handle, i32, i32, i32, i32, i32, i32, i32, i32]),
    "QEL_AddSpiral": (i32, [c_handle, i32, i32, i32, i32, i32, i32, i32]),
    "QEL_AddSpiralWithVel": (i32, [c_handle, i32, i32, i32, i32, i32, i32, i32, i32, i32]),
    "QEL_PutContourData": (i32, [c_handle, P(u16), i32, i32]),
    "QEL_ClearFIFO": (i32, [c_handle, i32]),
    "QEL_StartIFIFO": (i32, [c_handle]),
    "QEL_InstallEvent": (i32, [c_handle, P(EventRecordC), i32, i32]),
    "QEL_GetCapData": (i32, [c_handle, i32, P(i32), P(i32), P(i32), i32]),
    "QEL_ReserveRID": (u8, [c_handle, P(i32)]),
    "QEL_ReserveREB": (i32, [c_handle, i32, P(u8), u32]),
    "QEL_ReserveWEB": (i32, [c_handle, i32, i32, P(u8)]),
    "QEL_ReserveEP": (i32, [c_handle, i32]),
    "QEL_ReserveEC": (i32, [c_handle]),
    "QEL_ReserveWFWE": (i32, [c_handle]),
    "QEL_ReserveGR": (u32, [c_handle, i32, P(i32)]),
    "QEL_ReserveWR": (i32, [c_handle, i32, i32]),
    "QEL_SetPassword": (i32, [c_handle, ctypes.c_char_p]),
    "QEL_GInitCfg": (u8, [c_handle, ctypes.c_char_p]),
    "QEL_GFun": (u8, [c_handle, ctypes.c_char_p, P(i32)]),
    "QEL_GFunFile": (u8, [c_handle, ctypes.c_char_p, P(i32)]),
    "QEL_GStop": (None, []),
    "QEL_GPause": (None, [i32]),
    "QEL_GGetError": (i32, []),
    # Extensions: present from the 3.x that brought them.
    "QEL_StatusText": (ctypes.c_char_p, [i32]),
    "QEL_FindNetCardN": (i32, [ctypes.c_char_p, i32, P(i32)]),
    "QEL_ScanCards": (i32, [i32, P(FoundCardC), i32, P(i32)]),
    "QEL_GetLinkHealth": (i32, [c_handle, P(LinkHealthC)]),
    "QEL_ResetLinkHealth": (i32, [c_handle]),
    "QEL_GTranslate": (i32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, i32, P(i32), i32,
                             ctypes.c_char_p, i32, P(i32), P(i32)]),
    "QEL_GGetErrorDetail": (i32, [P(i32), ctypes.c_char_p, i32, P(i32)]),
    "QEL_GErrorText": (ctypes.c_char_p, [i32]),
    "QEL_GTranslatePlanned": (i32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, i32, P(i32), i32,
                                    P(PlannedBlockC), i32, P(ctypes.c_double), ctypes.c_char_p, i32, P(i32),
                                    P(i32)]),
    "QEL_GFunPlanned": (u8, [c_handle, ctypes.c_char_p, P(PlannedBlockC), i32, P(i32)]),
    "QEL_PathHold": (i32, [c_handle]),
    "QEL_PathResume": (i32, [c_handle]),
    "QEL_PathStop": (i32, [c_handle]),
    "QEL_SetFeedOverride": (i32, [c_handle, i32]),
    "QEL_GetPathStatus": (i32, [c_handle, P(PathStatusC)]),
}

_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None


def _identify(lib: ctypes.CDLL, where: str) -> None:
    """Refuses a library whose identification names another major version."""
    try:
        ident_fn = lib.QEL_ReserveGInfo
    except AttributeError as exc:
        raise LibraryError(f"{where} is not libQELnet (it has no QEL_ReserveGInfo)") from exc
    ident_fn.restype = ctypes.c_char_p
    ident_fn.argtypes = [c_handle]
    ident = (ident_fn(None) or b"").decode("ascii", "replace").strip()
    match = re.match(r"QELnet (\d+)\.", ident)
    if match is None:
        raise LibraryError(f"{where} does not tell its version (it says {ident!r})")
    major = int(match.group(1))
    if major != MAJOR_VERSION:
        raise LibraryError(
            f"{where} is libQELnet {ident.split()[-1]}, of major version {major}; "
            f"this package needs major version {MAJOR_VERSION} ({SONAME})")


def _open() -> ctypes.CDLL:
    path = os.environ.get(LIBRARY_VARIABLE, "")
    where = path or SONAME
    try:
        lib = ctypes.CDLL(path or SONAME)
    except OSError as exc:
        hint = (f"set {LIBRARY_VARIABLE} to the file" if not path else
                f"check {LIBRARY_VARIABLE}")
        raise LibraryError(f"cannot load {where}: {exc} (install libqelnet3, or {hint})") from exc
    _identify(lib, where)
    for name, (restype, argtypes) in _PROTOTYPES.items():
        fn = getattr(lib, name, None)
        if fn is not None:
            fn.restype = restype
            fn.argtypes = argtypes
    return lib


def library() -> ctypes.CDLL:
    """The loaded libQELnet, loaded on first use.

    Raises:
        LibraryError: the library cannot be found, or it is of another major
            version.
    """
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _open()
        return _loaded


def has(name: str) -> bool:
    """True when the loaded library exports the function ``name``."""
    return getattr(library(), name, None) is not None
