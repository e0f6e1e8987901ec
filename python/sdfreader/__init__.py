"""Read SQL Server Compact (.sdf) database files."""

from _sdfreader import (
    EncryptionMode,
    InvalidPasswordError,
    SqlceDatabase,
    UnsupportedEncryptionModeError,
)

__all__ = [
    "EncryptionMode",
    "InvalidPasswordError",
    "SqlceDatabase",
    "UnsupportedEncryptionModeError",
]
