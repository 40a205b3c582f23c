import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from sandbox import Sandbox  # noqa: E402


@pytest.fixture
def sandbox(tmp_path):
    """A fresh root per test."""
    return Sandbox(tmp_path / "root")
