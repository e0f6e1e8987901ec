"""Test-only helpers: a deterministic writer of .sdf files (see sdf_writer)."""
