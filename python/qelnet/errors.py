"""The package's exceptions: a library call that did not succeed, and an
argument refused before the call with the status the library gives it."""

from __future__ import annotations

from . import _library

#: The library's statuses and what they mean, for a library without
#: QEL_StatusText (older 3.x): short forms, since such a library has no words
#: of its own to give; a library that has them is always asked.  The numbers
#: below are qelnet.h's QEL_OK and QEL_E*, held to the header by
#: tests/test_prototypes.py.
_STATUS_TEXTS = {
    0: "success",
    1: "the request frame could not be sent",
    3: "no usable reply from the card",
    5: "the network adapters could not be listed",
    6: "unknown card handle, or the adapter could not be opened",
    7: "invalid argument",
    8: "axis out of range",
    9: "FIFO selector out of range",
    10: "the card refused the request (status bit 1)",
    13: "request or value out of range",
    14: "bad checksum in the reply",
    16: "the card asked for a resend (status bit 0)",
    17: "password refused",
    18: "the card's read reply is not to be trusted (status bit 2)",
}

OK = 0
ESEND = 1
ENOREPLY = 3
ELIST = 5
EHANDLE = 6
EINVAL = 7
EAXIS = 8
EFIFO = 9
ECARDREFUSED = 10
ERANGE = 13
ECHECKSUM = 14
ECARDRETRY = 16
EPASSWORD = 17
ECARDREADRETRY = 18
ELOCK = 19


def status_text(status: int) -> str:
    """The library's text for a status code (the package's copy of it when
    the library cannot be loaded, or has no QEL_StatusText)."""
    try:
        lib = _library.library()
    except _library.LibraryError:
        return _STATUS_TEXTS.get(status, f"unknown status {status}")
    fn = getattr(lib, "QEL_StatusText", None)
    if fn is not None:
        text = fn(status)
        if text:
            return text.decode("utf-8", "replace")
    return _STATUS_TEXTS.get(status, f"unknown status {status}")


class QelError(Exception):
    """A library call that ended with a status other than success.

    Attributes:
        status: the library's status code (see the ``E*`` constants).
        text: the library's text for it.
        call: the library function that gave it.
        detail: what the package adds to the library's text (the argument
            refused, say), or "".
    """

    def __init__(self, status: int, call: str = "", detail: str = "") -> None:
        self.status = status
        self.text = status_text(status)
        self.call = call
        self.detail = detail
        where = f"{call}: " if call else ""
        what = f"{detail}: " if detail else ""
        super().__init__(f"{where}{what}{self.text} (status {status})")


class ArgumentError(QelError, ValueError):
    """An argument refused before any library call, so nothing is sent.

    It is a ``ValueError`` that carries the status the library gives such an
    argument: ``ERANGE`` for a value outside its range or a sequence of a
    length the call does not take, ``EINVAL`` for one of a wrong form (a zero
    character in a text, an unknown choice).
    """

    def __init__(self, status: int, detail: str) -> None:
        super().__init__(status, "", detail)


def check(status: int, call: str) -> None:
    """Raises QelError for any status but success."""
    if status != OK:
        raise QelError(status, call)
