#!/usr/bin/env python3
"""Opens the card behind an adapter, moves an axis and reads the target back.

    python3 move_axis.py ADAPTER [CARD_ID]

Run it beside an emulated card: scripts/netns-run -- python3 examples/python/move_axis.py qel0
"""

import sys

import qelnet

TARGET_POSITION = 12  # the card parameter that holds an axis's target position


def main() -> int:
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    adapter = sys.argv[1]
    card_id = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    try:
        with qelnet.open_card(adapter, card_id) as card:
            card.move_absolute(axis=0, position=1000)
            target = card.get_param(TARGET_POSITION, axis=0, bits=32)
            print(f"card {card_id}: axis 0 target {target}")
    except (qelnet.QelError, qelnet.LibraryError, ValueError) as e:
        print(f"move_axis: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
