# The package's version, in this one place: the build reads it from here for
# the wheel's and the sdist's names and metadata, and `sdfreader --version`
# and `sdfreader.__version__` show it.
__version__ = "0.1.0"
