"""The tests run against the library TESSALY_PACKAGING_LIBRARY names, else the linux build's."""
import os
import pathlib
import shutil

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]

if "TESSALY_PACKAGING_LIBRARY" not in os.environ:
    # The build tree keeps the library where it installs: lib/<multiarch> on Debian, else lib.
    built = sorted((REPOSITORY / "build/linux/lib").glob("**/libpackaging.so"))
    if built:
        os.environ["TESSALY_PACKAGING_LIBRARY"] = str(built[0])


@pytest.fixture
def server_root(tmp_path: pathlib.Path) -> pathlib.Path:
    """A copy of examples/server, free to change."""
    root = tmp_path / "server"
    shutil.copytree(REPOSITORY / "examples/server", root)
    return root


@pytest.fixture
def header() -> str:
    return (REPOSITORY / "include/packaging/packaging_c.h").read_text()
