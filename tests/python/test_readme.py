"""Every Python block of the README and of the documentation's pages runs as
printed, and prints what its comments say."""

import contextlib
import io
import pathlib
import re
import shutil

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md"))]
BLOCKS = [(page, code) for page in PAGES
          for code in re.findall(r"^```python\n(.*?)^```", page.read_text(encoding="utf-8"),
                                 re.M | re.S)]


def _block_id(page_code):
    page, code = page_code
    line = page.read_text(encoding="utf-8").index(code)
    return f"{page.relative_to(ROOT)}:{page.read_text(encoding='utf-8')[:line].count(chr(10)) + 1}"


@pytest.mark.parametrize("page, code", BLOCKS, ids=[_block_id(b) for b in BLOCKS])
def test_python_block(page, code, tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    if "xarray" in code:
        pytest.importorskip("xarray")
        pytest.importorskip("dask")
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    (tmp_path / "docs").mkdir()
    monkeypatch.chdir(tmp_path)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, str(page.relative_to(ROOT)), "exec"), {})
    promised = re.findall(r"#\s*prints:\s*(.*)$", code, re.M)
    printed = out.getvalue().splitlines()
    for line in promised:
        assert line.strip() in (p.strip() for p in printed), (line, printed)

