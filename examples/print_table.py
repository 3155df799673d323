"""Print a file that `tevrind convert` wrote as a table for the terminal.

    python examples/print_table.py CONVERTED.csv [COLUMN ...]

The columns convert added (pO2, O2_umolL, O2_sat) are rounded to two
decimals for reading; the file itself holds every digit.  Without COLUMNs,
all columns are shown.
"""

import csv
import sys

ROUNDED = {"pO2", "O2_umolL", "O2_sat"}


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8", newline="") as f:
        header, *rows = list(csv.reader(f))
    shown = [header.index(c) for c in argv[2:]] if len(argv) > 2 else range(len(header))
    table = [[header[i] for i in shown]]
    for row in rows:
        table.append([f"{float(row[i]):.2f}" if header[i] in ROUNDED and row[i] else row[i]
                      for i in shown])
    widths = [max(len(r[k]) for r in table) for k in range(len(table[0]))]
    for n, row in enumerate(table):
        print("  ".join(cell.rjust(w) if n and cell[:1] in "-0123456789" else cell.ljust(w)
                        for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
