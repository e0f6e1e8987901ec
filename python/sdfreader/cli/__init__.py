"""The ``sdfreader`` command: look into .sdf files and get their data out.

Data goes to standard output or to the files named; messages go to standard
error, one line each, as ``sdfreader: FILE[: table T]: message`` (or naming the
output when writing it failed). FILE "-" is standard input; standard input, pipes
and other files that cannot be read at random are read into memory first. Exit
status: 0 on success, 1 on an error, 2 on bad usage, 3 when damage was found in
the file (the output may be incomplete or hold values read as NULL) unless
--allow-damaged is given, 130 when interrupted and 143 when terminated (an export
then removes everything it created). Each damage found is one warning line on
standard error. Text written to a terminal has its control characters escaped.
"""

from ._main import EXIT_DAMAGED, main
from ._parser import build_parser as _parser
from ._passwords import PASSWORD_ENV
from ._terminal import PROG, CommandError, terminal_safe

__all__ = ["EXIT_DAMAGED", "PASSWORD_ENV", "PROG", "CommandError", "main", "terminal_safe"]
