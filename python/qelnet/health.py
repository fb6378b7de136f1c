"""Link health: the exchange counters the library keeps per card handle."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field, fields
from typing import Dict

from ._library import LinkHealthC
from .errors import EINVAL, QelError, check

@dataclass
class LinkHealth:
    """The exchange counters of one card handle since it was opened or reset.

    Attributes:
        exchanges: requests sent for the first time.
        resend_no_reply: resends after a wait that saw no reply.
        resend_bad_checksum: resends after a reply with a bad checksum.
        resend_wrong_sequence: resends after a wait that saw only replies
            with a wrong sequence byte.
        resend_status_bit0: resends the card asked for (status bit 0).
        resend_status_bit2: read resends for status bit 2.
        foreign_frames: frames dropped that were not from this card.
        stale_replies: replies from this card with a wrong sequence byte.
        bad_header_frames: frames dropped for a bad header checksum.
        failed: calls that failed, by status code.
        rtt_count: round trips timed.
        rtt_min_us, rtt_median_us, rtt_p99_us, rtt_max_us: the round-trip
            time of a reply, in microseconds (0 before the first).
        other_exchange_replies: replies dropped because they carried the
            sequence byte of another handle's or program's exchange.
        line_releases: memory line releases sent first, because a command
            before (of a program that died) may have left the line selected.
    """

    # The counters of QELLinkHealth, field by field (read_link_health copies
    # them by name): a record, alike in shape by nature.
    exchanges: int = 0
    resend_no_reply: int = 0
    resend_bad_checksum: int = 0
    resend_wrong_sequence: int = 0
    resend_status_bit0: int = 0
    resend_status_bit2: int = 0
    foreign_frames: int = 0
    stale_replies: int = 0
    bad_header_frames: int = 0
    failed: Dict[int, int] = field(default_factory=dict)
    rtt_count: int = 0
    rtt_min_us: int = 0
    rtt_median_us: int = 0
    rtt_p99_us: int = 0
    rtt_max_us: int = 0
    other_exchange_replies: int = 0
    line_releases: int = 0

    @property
    def resends(self) -> int:
        """All resends, whatever their cause."""
        return (self.resend_no_reply + self.resend_bad_checksum + self.resend_wrong_sequence
                + self.resend_status_bit0 + self.resend_status_bit2)


_NAMES = {f.name: "".join(w.capitalize() if i else w for i, w in enumerate(f.name.split("_")))
          for f in fields(LinkHealth)}


def read_link_health(lib: ctypes.CDLL, handle: int) -> LinkHealth:
    """Reads a handle's counters through QEL_GetLinkHealth."""
    fn = getattr(lib, "QEL_GetLinkHealth", None)
    if fn is None:
        raise QelError(EINVAL, "QEL_GetLinkHealth (not in this library)")
    rec = LinkHealthC()
    rec.size = ctypes.sizeof(LinkHealthC)
    check(fn(handle, ctypes.byref(rec)), "QEL_GetLinkHealth")
    out = LinkHealth()
    for name in ("exchanges", "resend_no_reply", "resend_bad_checksum", "resend_wrong_sequence",
                 "resend_status_bit0", "resend_status_bit2", "foreign_frames", "stale_replies",
                 "bad_header_frames", "rtt_count", "other_exchange_replies", "line_releases"):
        setattr(out, name, int(getattr(rec, _NAMES[name])))
    out.failed = {s: int(n) for s, n in enumerate(rec.failedByStatus) if n}
    out.rtt_min_us, out.rtt_median_us = rec.rttMinUs, rec.rttMedianUs
    out.rtt_p99_us, out.rtt_max_us = rec.rttP99Us, rec.rttMaxUs
    return out
