"""``python -m sdfreader`` and the ``sdfreader`` console script."""

import sys

from .cli import main

__all__ = ["main"]

if __name__ == "__main__":
    sys.exit(main())
