"""``python -m sdfreader`` and the ``sdfreader`` console script."""

import sys
from typing import Optional, Sequence

__all__ = ["main"]


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line; returns the exit status. Ctrl-C while the command's
    modules load ends it as Ctrl-C at any later point does: one line, status 130."""
    try:
        from .cli import main as run
    except KeyboardInterrupt:
        if sys.stderr is not None:
            print("sdfreader: interrupted", file=sys.stderr)
        return 130
    return run(argv)


if __name__ == "__main__":
    sys.exit(main())
