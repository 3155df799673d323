"""What the documentation makes at build time from the package itself.

- Every script docs/figures/<name>.py is run with the output folder
  _generated/figures as its argument, where it writes <name>.png; pages show
  them as /_generated/figures/<name>.png.  A script that fails fails the build.
- The tables of contents name the pages of parts that are written alongside
  this site (OPTIONAL_PAGES); until such a page exists its line is left out,
  so that the site builds before and after it arrives.
- The ufuncs are documented as functions of their named arguments (the
  second line of their __doc__; NumPy's own first line says x1, x2, ...),
  their "name : text" lines as numpydoc's Parameters and their "Returns ..."
  paragraph as its Returns.
- The C headers' comments are plain text laid out for a reader of the header:
  their indented "name  text" lists become definition lists, any other
  indented lines (formulas) literal blocks.
- ``tevrind-help`` writes what ``tevrind [COMMAND] --help`` prints, as a
  literal block, so that the page shows the installed command's own help.
"""

from __future__ import annotations

import contextlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
from docutils import nodes
from sphinx.errors import ExtensionError
from sphinx.util.docutils import SphinxDirective

#: Pages that the tables of contents list before they exist.
OPTIONAL_PAGES = frozenset({
    "guide/instrument-data", "guide/calibration", "guide/corrections", "guide/netcdf",
    "explanation/input-promises", "explanation/speed", "matlab", "r",
})


def drop_missing_pages(app, docname, source):
    """Leaves the missing OPTIONAL_PAGES out of a page's toctrees."""
    present = set(app.env.found_docs)
    lines = source[0].split("\n")
    source[0] = "\n".join(line for line in lines
                           if line.strip() not in OPTIONAL_PAGES - present)


def clear_api_pages(app):
    """Removes the API pages made by the last build, before autosummary makes
    them again: a page of a name no longer listed would otherwise linger."""
    shutil.rmtree(pathlib.Path(app.srcdir) / "api" / "generated", ignore_errors=True)


def make_figures(app):
    source = pathlib.Path(app.srcdir)
    out = source / "_generated" / "figures"
    out.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, MPLBACKEND="Agg")
    for script in sorted((source / "figures").glob("*.py")):
        done = subprocess.run([sys.executable, str(script), str(out)], cwd=source.parent,
                              env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise ExtensionError(f"{script.relative_to(source.parent)} failed:\n{done.stderr}")
        if not (out / f"{script.stem}.png").is_file():
            raise ExtensionError(f"{script.relative_to(source.parent)} wrote no "
                                 f"{script.stem}.png into the folder it was given")


def command_help(args: list[str]) -> str:
    """What `tevrind ARGS --help` prints, 80 columns wide."""
    from tevrind import cli

    out = io.StringIO()
    old = os.environ.get("COLUMNS")
    os.environ["COLUMNS"] = "80"
    try:
        with contextlib.redirect_stdout(out):
            status = cli.main([*args, "--help"])
    finally:
        if old is None:
            del os.environ["COLUMNS"]
        else:
            os.environ["COLUMNS"] = old
    if status != 0:
        raise ExtensionError(f"tevrind {' '.join(args)} --help exited with {status}")
    return out.getvalue().rstrip()


_PARAMETER = re.compile(r"^([A-Za-z_][\w, ]*?) : (.*)$")


def ufunc_docstring(ufunc: np.ufunc) -> tuple[str, list[str]]:
    """(signature, numpydoc lines) of one of tevrind's ufuncs."""
    lines = (ufunc.__doc__ or "").split("\n")
    # NumPy's line, a blank, then the ufunc's own signature line.
    named = next((line for line in lines[1:] if line.startswith(f"{ufunc.__name__}(")), None)
    if named is None:
        raise ExtensionError(f"{ufunc.__name__}.__doc__ has no line {ufunc.__name__}(...)")
    signature = named[len(ufunc.__name__):]
    text = "\n".join(lines[lines.index(named) + 1:]).strip()
    prose, parameters, returns = [], [], []
    for paragraph in re.split(r"\n\s*\n", text):
        rows = paragraph.split("\n")
        # "name : text" lines, a description going on in indented lines
        if _PARAMETER.match(rows[0]) and all(_PARAMETER.match(row) or row[:1].isspace()
                                             for row in rows):
            for row in rows:
                if entry := _PARAMETER.match(row):
                    parameters += [f"{entry[1]} : array_like", f"    {entry[2]}"]
                else:
                    parameters.append(f"    {row.strip()}")
        elif paragraph.startswith("Returns "):
            name = paragraph.split()[1]
            name = name if re.fullmatch(r"[A-Za-z_]\w*", name) else "out"
            returns += [f"{name} : ndarray", *("    " + row for row in rows)]
        else:
            prose += [*rows, ""]
    described = {n.strip() for entry in parameters if not entry.startswith(" ")
                 for n in entry.split(" : ")[0].split(",")}
    for name in re.findall(r"\w+", signature):
        if name not in described:
            parameters += [f"{name} : array_like", "    As above."]
    out = prose
    out += ["Parameters", "----------", *parameters, ""]
    out += ["Returns", "-------", *(returns or ["out : ndarray", "    As above."]), ""]
    out += ["Notes", "-----",
            "A NumPy ufunc: the arguments broadcast against each other, and it takes",
            "``out=``, ``where=`` and NumPy's other ufunc keywords.", ""]
    return signature, out


def ufunc_signature(app, what, name, obj, options, signature, return_annotation):
    if isinstance(obj, np.ufunc):
        return ufunc_docstring(obj)[0], None
    return None


def ufunc_doc(app, what, name, obj, options, lines):
    if isinstance(obj, np.ufunc):
        lines[:] = ufunc_docstring(obj)[1]


_ENTRY = re.compile(r"^ {2,3}(\S+(?: \.\. \S+)?) {2,}(\S.*)$")


def header_comment(app, lines, transform, options):
    """Turns a header comment's indented blocks into reStructuredText."""
    out, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("  "):
            # Names and formulas in the prose are code.
            out.append(lines[i])
            i += 1
            continue
        block = []
        while i < len(lines) and lines[i].startswith("  "):
            block.append(lines[i])
            i += 1
        if _ENTRY.match(block[0]):
            indent = len(block[0]) - len(block[0].lstrip())
            for line in block:
                entry = _ENTRY.match(line)
                if entry and len(line) - len(line.lstrip()) == indent:
                    out += ["", f"``{entry[1]}``", f"    {entry[2]}"]
                else:
                    out.append("    " + line.strip())
            out.append("")
        else:
            if out and out[-1].strip():
                out.append("")
            out += ["::", "", *("  " + line for line in block), ""]
    lines[:] = out


class CommandHelp(SphinxDirective):
    """``tevrind-help [COMMAND]``: the help of the command or of one subcommand."""

    optional_arguments = 1

    def run(self):
        text = command_help(self.arguments)
        block = nodes.literal_block(text, text)
        block["language"] = "text"
        return [block]


def setup(app):
    app.connect("builder-inited", clear_api_pages, priority=100)
    app.connect("builder-inited", make_figures)
    app.connect("source-read", drop_missing_pages)
    app.add_directive("tevrind-help", CommandHelp)
    app.setup_extension("sphinx.ext.autodoc")
    # Before numpydoc's own handler (priority 500), which reads the sections.
    app.connect("autodoc-process-docstring", ufunc_doc, priority=400)
    app.connect("autodoc-process-signature", ufunc_signature)
    app.setup_extension("hawkmoth")
    app.connect("hawkmoth-process-docstring", header_comment)
    return {"version": "1", "parallel_read_safe": True}
